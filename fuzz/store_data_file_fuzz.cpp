// The store's data file: any bytes either decode or are refused with a sentence, and whatever
// decodes is written back, as the pretty text of its tree, to a file that decodes to the same
// records. Each event's equipment list is gathered too, as every state snapshot does.

#include "fuzz/fuzz_support.h"
#include "store/records.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusedOrRead([&] {
        StoreData decoded = decodeStoreDataFile(fuzz::bytes(data, size));
        for (const Event& event : decoded.events)
            fuzz::require(event.enabledEquipmentIDs().size() >= (event.equipmentIds ? event.equipmentIds->size() : 0));
        std::string written = encodeStoreDataFile(decoded);
        fuzz::require(written == writePrettyJson(encodeStoreData(decoded)));
        std::string rewritten = encodeStoreDataFile(decodeStoreDataFile(written));
        fuzz::require(written == rewritten);
    });
    return 0;
}
