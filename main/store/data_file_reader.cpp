// The data file is decoded as the parser reads it, straight into the records: a tree of the whole
// file would cost several times its size on top of the records (a staff member holding tens of
// thousands of issued ids is one object of that many members).
//
// Decoding stays as strict as reading a tree: each record's fields are checked in one fixed order
// and the first fault in that order is the one refused, whatever order the file holds them in. A
// key given twice counts only with its last value, as in a tree. A fault is only reported once the
// whole text has parsed, so text that is not JSON is always refused as such.

#include "store/records.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace tavero {

namespace {

// One value the parser reported that is neither an object nor an array.
struct Scalar {
    Json::value_t type;
    bool boolean = false;
    std::int64_t whole = 0;
    std::uint64_t unsignedWhole = 0;
    double number = 0;
    std::string* text = nullptr;
};

// Reads one object or array of the file. Frames know where they stand, so that a refusal names
// the value as a path ("events[0].people[2].name"); the path is only written out for a refusal.
class Frame {
public:
    // A member of an object (parent may be null: the root record), or an element of an array.
    Frame(const Frame* parent, std::string_view key)
        : m_parent(parent)
        , m_key(key)
    {
    }
    Frame(const Frame* parent, std::size_t index)
        : m_parent(parent)
        , m_index(index)
        , m_isElement(true)
    {
    }
    virtual ~Frame() = default;

    virtual void key(std::string&) { }
    virtual void scalar(Scalar& value) = 0;
    // An object or array starts as the next value: the frame that reads it, or nullptr to pass
    // over it.
    virtual std::unique_ptr<Frame> open(bool isObject) = 0;
    // The frame open() last returned has ended, with its first refusal (empty when none).
    virtual void closed(std::string refusal) = 0;
    // This frame's first refusal, in the order the records are checked; empty when none.
    virtual std::string finish() = 0;

    std::string path() const
    {
        if (!m_parent && !m_isElement)
            return std::string(m_key);
        std::string base = m_parent ? m_parent->path() : std::string();
        if (m_isElement)
            return base + "[" + std::to_string(m_index) + "]";
        return base.empty() ? std::string(m_key) : base + "." + std::string(m_key);
    }
    std::string memberPath(std::string_view key) const
    {
        std::string base = path();
        return base.empty() ? std::string(key) : base + "." + std::string(key);
    }
    std::string elementPath(std::size_t index) const { return path() + "[" + std::to_string(index) + "]"; }

private:
    const Frame* m_parent;
    std::string_view m_key;
    std::size_t m_index = 0;
    bool m_isElement = false;
};

std::string containerType(bool isObject)
{
    return jsonTypeName(isObject ? Json::value_t::object : Json::value_t::array);
}

// One field of a record: its key, whether it is required, the JSON type it takes, and how a value
// of that type is stored (a scalar) or read (an object or array) into the record. An optional
// field that reads null is cleared.
template<typename Record>
struct FieldRule {
    std::string_view key;
    bool required = true;
    Json::value_t type = Json::value_t::string;
    void (*store)(Record&, Scalar&) = nullptr;
    std::unique_ptr<Frame> (*read)(Record&, const Frame& parent, std::string_view key) = nullptr;
    void (*clear)(Record&) = nullptr;
};

// The fields of each record, in the order they are checked.
constexpr std::size_t maximumFieldCount = 12;
std::span<const FieldRule<StoreData>> fieldsOf(const StoreData*);
std::span<const FieldRule<Event>> fieldsOf(const Event*);
std::span<const FieldRule<Person>> fieldsOf(const Person*);
std::span<const FieldRule<RemovedPerson>> fieldsOf(const RemovedPerson*);
std::span<const FieldRule<AuditEntry>> fieldsOf(const AuditEntry*);
std::span<const FieldRule<EquipmentType>> fieldsOf(const EquipmentType*);
std::span<const FieldRule<LocalCompany>> fieldsOf(const LocalCompany*);

// Whether a scalar is of the field's type; a whole number is also converted to the integer it
// stands for, or refused as too large.
bool fits(Scalar& value, Json::value_t type, bool& tooLarge)
{
    if (type != Json::value_t::number_integer)
        return value.type == type;
    switch (value.type) {
    case Json::value_t::number_integer:
        return true;
    case Json::value_t::number_unsigned:
        if (value.unsignedWhole > static_cast<std::uint64_t>(INT64_MAX)) {
            tooLarge = true;
            return false;
        }
        value.whole = static_cast<std::int64_t>(value.unsignedWhole);
        return true;
    case Json::value_t::number_float:
        if (!isWholeNumber(value.number))
            return false;
        value.whole = static_cast<std::int64_t>(value.number);
        return true;
    default:
        return false;
    }
}

template<typename Record>
class RecordFrame final : public Frame {
public:
    template<typename Place>
    RecordFrame(Record& record, const Frame* parent, Place place)
        : Frame(parent, place)
        , m_record(record)
        , m_fields(fieldsOf(static_cast<const Record*>(nullptr)))
    {
    }

    void key(std::string& name) override
    {
        m_current = nullptr;
        for (std::size_t index = 0; index < m_fields.size(); ++index) {
            if (m_fields[index].key == name) {
                m_current = &m_fields[index];
                // A key given again replaces what its earlier value left.
                m_states[index] = State { true, false, {} };
                return;
            }
        }
    }

    void scalar(Scalar& value) override
    {
        if (!m_current)
            return;
        State& state = currentState();
        if (value.type == Json::value_t::null) {
            state.null = true;
            if (m_current->clear)
                m_current->clear(m_record);
            return;
        }
        bool tooLarge = false;
        if (m_current->store && fits(value, m_current->type, tooLarge))
            m_current->store(m_record, value);
        else if (tooLarge)
            state.refusal = tooLargeValueMessage(memberPath(m_current->key));
        else
            state.refusal = wrongTypeMessage(memberPath(m_current->key), m_current->type, jsonTypeName(value.type));
    }

    std::unique_ptr<Frame> open(bool isObject) override
    {
        if (!m_current)
            return nullptr;
        if (m_current->read && m_current->type == (isObject ? Json::value_t::object : Json::value_t::array))
            return m_current->read(m_record, *this, m_current->key);
        currentState().refusal = wrongTypeMessage(memberPath(m_current->key), m_current->type, containerType(isObject));
        return nullptr;
    }

    void closed(std::string refusal) override { currentState().refusal = std::move(refusal); }

    std::string finish() override
    {
        for (std::size_t index = 0; index < m_fields.size(); ++index) {
            const State& state = m_states[index];
            if (!state.refusal.empty())
                return state.refusal;
            if (m_fields[index].required && !state.seen)
                return missingValueMessage(memberPath(m_fields[index].key));
            if (m_fields[index].required && state.null)
                return nullValueMessage(memberPath(m_fields[index].key));
        }
        return {};
    }

private:
    struct State {
        bool seen = false;
        bool null = false;
        std::string refusal;
    };
    State& currentState() { return m_states[static_cast<std::size_t>(m_current - m_fields.data())]; }

    Record& m_record;
    std::span<const FieldRule<Record>> m_fields;
    // The field whose value comes next; null after a key no record lists.
    const FieldRule<Record>* m_current = nullptr;
    std::array<State, maximumFieldCount> m_states {};
};

// An array of records; the first element refused is the array's refusal, and nothing after it is
// kept. Records are gathered in blocks that growing never moves, and moved once into a list of
// the right size at the end: a list grown as it is read moves a long audit trail several times.
// The blocks are few and large, so the heap is left in one piece for the changes that follow.
template<typename Record>
class RecordArrayFrame final : public Frame {
public:
    RecordArrayFrame(std::vector<Record>& records, const Frame& parent, std::string_view key)
        : Frame(&parent, key)
        , m_records(records)
    {
    }

    void scalar(Scalar& value) override { refuse(m_count++, jsonTypeName(value.type)); }

    std::unique_ptr<Frame> open(bool isObject) override
    {
        std::size_t index = m_count++;
        if (!isObject)
            refuse(index, containerType(false));
        if (!m_refusal.empty())
            return nullptr;
        return std::make_unique<RecordFrame<Record>>(gatheredRecord(), this, index);
    }

    void closed(std::string refusal) override
    {
        if (m_refusal.empty())
            m_refusal = std::move(refusal);
    }

    std::string finish() override
    {
        if (!m_refusal.empty())
            return m_refusal;
        std::size_t room = 0;
        for (const auto& block : m_blocks)
            room += block.size();
        // The trail gets room for the entries later changes append, so the first change after
        // opening does not move every entry to a larger buffer.
        if constexpr (std::is_same_v<Record, AuditEntry>)
            room += room / 2 + 64;
        m_records.reserve(room);
        for (auto& block : m_blocks) {
            std::move(block.begin(), block.end(), std::back_inserter(m_records));
            block = {};
        }
        return {};
    }

private:
    Record& gatheredRecord()
    {
        if (m_blocks.empty() || m_blocks.back().size() == m_blocks.back().capacity()) {
            constexpr std::size_t firstBlock = 8;
            constexpr std::size_t largestBlock = 1024;
            std::size_t size = m_blocks.empty() ? firstBlock : std::min(2 * m_blocks.back().capacity(), largestBlock);
            m_blocks.emplace_back().reserve(size);
        }
        return m_blocks.back().emplace_back();
    }

    void refuse(std::size_t index, std::string_view type)
    {
        if (m_refusal.empty())
            m_refusal = notAnObjectMessage(elementPath(index), type);
    }

    std::vector<Record>& m_records;
    std::vector<std::vector<Record>> m_blocks;
    std::size_t m_count = 0;
    std::string m_refusal;
};

class TextArrayFrame final : public Frame {
public:
    TextArrayFrame(std::vector<std::string>& texts, const Frame& parent, std::string_view key)
        : Frame(&parent, key)
        , m_texts(texts)
    {
    }

    void scalar(Scalar& value) override
    {
        std::size_t index = m_count++;
        if (value.type == Json::value_t::string)
            m_texts.push_back(std::move(*value.text));
        else
            refuse(index, jsonTypeName(value.type));
    }

    std::unique_ptr<Frame> open(bool isObject) override
    {
        refuse(m_count++, containerType(isObject));
        return nullptr;
    }

    void closed(std::string) override { }
    std::string finish() override { return m_refusal; }

private:
    void refuse(std::size_t index, std::string_view type)
    {
        if (m_refusal.empty())
            m_refusal = wrongTypeMessage(elementPath(index), Json::value_t::string, type);
    }

    std::vector<std::string>& m_texts;
    std::size_t m_count = 0;
    std::string m_refusal;
};

// A staff member's equipment: every member a boolean. Of several refused members the one with
// the smallest key is named, as a tree's sorted members would be checked.
class EquipmentFrame final : public Frame {
public:
    EquipmentFrame(std::map<std::string, bool>& equipment, const Frame& parent, std::string_view key)
        : Frame(&parent, key)
        , m_equipment(equipment)
    {
    }

    void key(std::string& name) override { m_key = std::move(name); }

    void scalar(Scalar& value) override
    {
        if (value.type != Json::value_t::boolean) {
            m_refused.insert_or_assign(std::move(m_key), jsonTypeName(value.type));
            return;
        }
        if (!m_refused.empty())
            m_refused.erase(m_key);
        // The store writes keys in order, so a file it wrote adds each at the end.
        m_equipment.insert_or_assign(m_equipment.end(), std::move(m_key), value.boolean);
    }

    std::unique_ptr<Frame> open(bool isObject) override
    {
        m_refused.insert_or_assign(std::move(m_key), containerType(isObject));
        return nullptr;
    }

    void closed(std::string) override { }

    std::string finish() override
    {
        if (m_refused.empty())
            return {};
        const auto& [key, type] = *m_refused.begin();
        return wrongTypeMessage(path() + "." + key, Json::value_t::boolean, type);
    }

private:
    std::map<std::string, bool>& m_equipment;
    std::string m_key;
    // Keys whose last value is not a boolean, with the type they hold.
    std::map<std::string, std::string> m_refused;
};

template<typename>
constexpr bool isOptional = false;
template<typename Value>
constexpr bool isOptional<std::optional<Value>> = true;
template<typename>
constexpr bool isVector = false;
template<typename Value>
constexpr bool isVector<std::vector<Value>> = true;

template<typename>
struct MemberPointer;
template<typename Record, typename Value>
struct MemberPointer<Value Record::*> {
    using RecordType = Record;
    using ValueType = Value;
};

// The member's value made fresh for a new reading: inside the optional for an optional member.
template<auto member>
auto& freshValue(typename MemberPointer<decltype(member)>::RecordType& record)
{
    auto& value = record.*member;
    if constexpr (isOptional<std::remove_reference_t<decltype(value)>>) {
        return value.emplace();
    } else {
        value = {};
        return value;
    }
}

// The rule of a field, taken from the member's type: texts, flags and whole numbers are scalars;
// the equipment map, lists and nested records are read by their own frames. An optional member is
// an optional field.
template<auto member>
FieldRule<typename MemberPointer<decltype(member)>::RecordType> field(std::string_view key)
{
    using Record = typename MemberPointer<decltype(member)>::RecordType;
    using Member = typename MemberPointer<decltype(member)>::ValueType;
    FieldRule<Record> rule { key };
    using Value = std::remove_reference_t<decltype(freshValue<member>(std::declval<Record&>()))>;
    if constexpr (isOptional<Member>) {
        rule.required = false;
        rule.clear = [](Record& record) { (record.*member).reset(); };
    }
    if constexpr (std::is_same_v<Value, std::string>) {
        rule.type = Json::value_t::string;
        rule.store = [](Record& record, Scalar& value) { freshValue<member>(record) = std::move(*value.text); };
    } else if constexpr (std::is_same_v<Value, bool>) {
        rule.type = Json::value_t::boolean;
        rule.store = [](Record& record, Scalar& value) { freshValue<member>(record) = value.boolean; };
    } else if constexpr (std::is_same_v<Value, std::int64_t>) {
        rule.type = Json::value_t::number_integer;
        rule.store = [](Record& record, Scalar& value) { freshValue<member>(record) = value.whole; };
    } else if constexpr (std::is_same_v<Value, std::map<std::string, bool>>) {
        rule.type = Json::value_t::object;
        rule.read = [](Record& record, const Frame& parent, std::string_view name) -> std::unique_ptr<Frame> {
            return std::make_unique<EquipmentFrame>(freshValue<member>(record), parent, name);
        };
    } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
        rule.type = Json::value_t::array;
        rule.read = [](Record& record, const Frame& parent, std::string_view name) -> std::unique_ptr<Frame> {
            return std::make_unique<TextArrayFrame>(freshValue<member>(record), parent, name);
        };
    } else if constexpr (isVector<Value>) {
        rule.type = Json::value_t::array;
        rule.read = [](Record& record, const Frame& parent, std::string_view name) -> std::unique_ptr<Frame> {
            return std::make_unique<RecordArrayFrame<typename Value::value_type>>(freshValue<member>(record), parent, name);
        };
    } else {
        rule.type = Json::value_t::object;
        rule.read = [](Record& record, const Frame& parent, std::string_view name) -> std::unique_ptr<Frame> {
            return std::make_unique<RecordFrame<Value>>(freshValue<member>(record), &parent, name);
        };
    }
    return rule;
}

std::span<const FieldRule<StoreData>> fieldsOf(const StoreData*)
{
    static const FieldRule<StoreData> fields[] {
        field<&StoreData::version>("version"),
        field<&StoreData::currentEventId>("currentEventId"),
        field<&StoreData::events>("events"),
        field<&StoreData::audit>("audit"),
        field<&StoreData::equipmentCatalog>("equipmentCatalog"),
        field<&StoreData::company>("company"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<Event>> fieldsOf(const Event*)
{
    static const FieldRule<Event> fields[] {
        field<&Event::id>("id"),
        field<&Event::name>("name"),
        field<&Event::createdAt>("createdAt"),
        field<&Event::people>("people"),
        field<&Event::isDemo>("isDemo"),
        field<&Event::eventDate>("eventDate"),
        field<&Event::equipmentIds>("equipmentIds"),
        field<&Event::rosterRevision>("rosterRevision"),
        field<&Event::removedPeople>("removedPeople"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<Person>> fieldsOf(const Person*)
{
    static const FieldRule<Person> fields[] {
        field<&Person::id>("id"),
        field<&Person::name>("name"),
        field<&Person::supplier>("supplier"),
        field<&Person::clockIn>("clockIn"),
        field<&Person::clockOut>("clockOut"),
        field<&Person::equipment>("equipment"),
        field<&Person::shiftId>("shiftId"),
        field<&Person::role>("role"),
        field<&Person::plannedStart>("plannedStart"),
        field<&Person::plannedEnd>("plannedEnd"),
        field<&Person::needsName>("needsName"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<RemovedPerson>> fieldsOf(const RemovedPerson*)
{
    static const FieldRule<RemovedPerson> fields[] {
        field<&RemovedPerson::id>("id"),
        field<&RemovedPerson::person>("person"),
        field<&RemovedPerson::removedAt>("removedAt"),
        field<&RemovedPerson::removedBy>("removedBy"),
        field<&RemovedPerson::removedByUserId>("removedByUserId"),
        field<&RemovedPerson::restoredAt>("restoredAt"),
        field<&RemovedPerson::restoredBy>("restoredBy"),
        field<&RemovedPerson::restoredByUserId>("restoredByUserId"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<AuditEntry>> fieldsOf(const AuditEntry*)
{
    static const FieldRule<AuditEntry> fields[] {
        field<&AuditEntry::id>("id"),
        field<&AuditEntry::at>("at"),
        field<&AuditEntry::action>("action"),
        field<&AuditEntry::eventId>("eventId"),
        field<&AuditEntry::personId>("personId"),
        field<&AuditEntry::detail>("detail"),
        field<&AuditEntry::actor>("actor"),
        field<&AuditEntry::actorUserId>("actorUserId"),
        field<&AuditEntry::personBefore>("personBefore"),
        field<&AuditEntry::personAfter>("personAfter"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<EquipmentType>> fieldsOf(const EquipmentType*)
{
    static const FieldRule<EquipmentType> fields[] {
        field<&EquipmentType::id>("id"),
        field<&EquipmentType::name>("name"),
        field<&EquipmentType::icon>("icon"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

std::span<const FieldRule<LocalCompany>> fieldsOf(const LocalCompany*)
{
    static const FieldRule<LocalCompany> fields[] {
        field<&LocalCompany::id>("id"),
        field<&LocalCompany::name>("name"),
    };
    static_assert(std::size(fields) <= maximumFieldCount);
    return fields;
}

// The whole file: one StoreData object.
class RootFrame final : public Frame {
public:
    explicit RootFrame(StoreData& data)
        : Frame(nullptr, std::string_view())
        , m_data(data)
    {
    }

    void scalar(Scalar& value) override { refuse(jsonTypeName(value.type)); }

    std::unique_ptr<Frame> open(bool isObject) override
    {
        if (!isObject) {
            refuse(containerType(false));
            return nullptr;
        }
        return std::make_unique<RecordFrame<StoreData>>(m_data, nullptr, std::string_view());
    }

    void closed(std::string refusal) override { m_refusal = std::move(refusal); }
    std::string finish() override { return m_refusal; }

private:
    void refuse(std::string_view type) { m_refusal = notAnObjectMessage({}, type); }

    StoreData& m_data;
    std::string m_refusal;
};

// Hands the parser's events to the innermost frame; values no record takes are passed over.
class DataFileEvents final : public Json::json_sax_t {
public:
    explicit DataFileEvents(StoreData& data) { m_frames.push_back(std::make_unique<RootFrame>(data)); }

    std::string refusal() { return m_frames.front()->finish(); }

    bool null() override { return scalar({ Json::value_t::null }); }
    bool boolean(bool value) override { return scalar({ Json::value_t::boolean, value }); }
    bool number_integer(std::int64_t value) override { return scalar({ Json::value_t::number_integer, false, value }); }
    bool number_unsigned(std::uint64_t value) override { return scalar({ Json::value_t::number_unsigned, false, 0, value }); }
    bool number_float(double value, const std::string&) override { return scalar({ Json::value_t::number_float, false, 0, 0, value }); }
    bool string(std::string& value) override { return scalar({ Json::value_t::string, false, 0, 0, 0, &value }); }
    bool binary(Json::binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(std::string& name) override
    {
        if (m_skippedDepth == 0)
            m_frames.back()->key(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(Scalar value)
    {
        if (m_skippedDepth == 0)
            m_frames.back()->scalar(value);
        return true;
    }

    bool open(bool isObject)
    {
        if (m_skippedDepth == 0) {
            if (auto frame = m_frames.back()->open(isObject)) {
                m_frames.push_back(std::move(frame));
                return true;
            }
        }
        ++m_skippedDepth;
        return true;
    }

    bool close()
    {
        if (m_skippedDepth > 0) {
            --m_skippedDepth;
            return true;
        }
        std::string refusal = m_frames.back()->finish();
        m_frames.pop_back();
        m_frames.back()->closed(std::move(refusal));
        return true;
    }

    std::vector<std::unique_ptr<Frame>> m_frames;
    // How deep the reading is inside a value that is passed over.
    std::size_t m_skippedDepth = 0;
};

}

StoreData decodeStoreDataFile(std::string_view bytes)
{
    StoreData data;
    DataFileEvents events(data);
    parseJsonEvents(bytes, events);
    if (std::string refusal = events.refusal(); !refusal.empty())
        throw JsonError(refusal);
    return data;
}

}
