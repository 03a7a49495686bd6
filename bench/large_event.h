#pragma once

// The largest event the store accepts, for the benchmarks: 20,000 staff and a 20,000-entry audit
// trail, an 11 MB data file.

#include "base/json.h"
#include "store/records.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tavero::bench {

constexpr int staffCount = 20000;
constexpr int auditCount = 20000;

// The verified owner of the benchmarks' company.
inline TaveroRemoteIdentity ownerIdentity()
{
    return { "0f8fad5b-d9cb-469f-a165-70867728950e", "Harbour Events", "16fd2706-8baf-433b-82eb-8c7fada847da", "Sam Carter", "sam@example.com", "owner" };
}

// The owner's company data: one current event "E1" whose staff "P0".."P19999" are not yet signed
// in, and an audit trail of the owner's sign-ins.
inline StoreData largeEventData()
{
    TaveroRemoteIdentity owner = ownerIdentity();
    StoreData data;
    data.company = LocalCompany { owner.companyID, owner.companyName };
    Event event { "E1", "Festival", "2024-05-01T08:00:00Z", {}, false, "2024-05-01", {}, {}, {} };
    for (int index = 0; index < staffCount; ++index) {
        Person person { "P" + std::to_string(index), "Staff Member " + std::to_string(index), "Supplier " + std::to_string(index % 40), {}, {},
            { { "radio", false } }, "S" + std::to_string(index), "Steward", "08:00", "18:00", {} };
        event.people.push_back(std::move(person));
    }
    data.events.push_back(std::move(event));
    data.currentEventId = "E1";
    for (int index = 0; index < auditCount; ++index)
        data.audit.push_back(AuditEntry { "A" + std::to_string(index), "2024-05-01T09:00:00Z", "clockIn", "E1", "P" + std::to_string(index % staffCount), {}, owner.name, owner.userID, {}, {} });
    return data;
}

// The least time of a benchmark's repetitions, as the "min" statistic: other work on a shared
// machine only ever adds time.
inline double minimum(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// The page's request to sign in staff member "P<index>".
inline Json signIn(int index)
{
    return Json { { "personId", "P" + std::to_string(index) }, { "kind", "in" } };
}

}
