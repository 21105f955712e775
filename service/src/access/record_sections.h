// Which permission section covers each kind of record: the one table that record
// corrections and sync conflicts consult, so that both follow the role matrix.
#pragma once

#include <string>
#include <vector>

namespace svc::roles {

struct RecordKind {
    std::string type;       // the record type a screen names ("admission")
    std::string collection; // where such records are kept ("admissions")
    std::string section;    // the permission section that covers them ("inpatient")
    bool correctable = false;
};

const std::vector<RecordKind>& recordKinds();
// nullptr when no kind has this type, or no kind is kept in this collection.
const RecordKind* kindOfType(const std::string& type);
const RecordKind* kindOfCollection(const std::string& collection);

} // namespace svc::roles
