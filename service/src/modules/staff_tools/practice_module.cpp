// An independent practice: a practitioner's own small clinic. The clinic's administrator
// registers it, the platform verifies it from its list of practices, and this clinic takes the
// verification up when it next reads its practice; until then every change is refused. The owner
// sets the weekly availability, the link image and the staff within the practice's limit; any staff
// member handles the booking requests that come from the public page (brought in by the sync).
#include "access/central_store.h"
#include "access/people_store.h"
#include "access/roles_matrix.h"
#include "core/bulk_records.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/patients/appointments.h"
#include "modules/patients/patients.h"
#include "modules/patients/patients_common.h"
#include "modules/staff_tools/practice_bookings.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace svc {
namespace {

// Both the collection's name and the fixed id of its one document. A clinic is a practice exactly
// when that document exists, so the handlers here ask for it by this id and never search for it.
const char* kPractice = "practice";
const char* kPracticeId = "practice";
// The platform's list of practices (one document per organisation), which it verifies.
const char* kPlatformPractices = "platform_practices";
constexpr std::size_t kImageLimit = 921600; // 900 KiB decoded
// The staff accounts a practice's plan allows, the owner among them.
constexpr long long kPracticeStaff = 5;

// Empty for an ordinary clinic, which is no error here: me and followVerification treat it as
// nothing to show or do. Handlers that cannot go on without a practice use requirePractice.
std::optional<Json> practiceOf(Conn& c, Records& records) {
    return records.get(c, kPractice, kPracticeId);
}

Json requirePractice(Conn& c, Records& records) {
    auto p = practiceOf(c, records);
    if (!p)
        throw HttpError::notFound("This clinic is not an independent practice.", "NO_PRACTICE");
    return *p;
}

// Compares with a real JSON true, so a missing field, a null, the number 1 or the text "true" all
// count as not verified.
bool operational(const Json& p) {
    return p.value("operational", Json(false)) == Json(true);
}
// The check for an empty user id comes first because a caller without an id would otherwise equal
// a practice whose ownerId is blank.
bool isOwner(const Json& p, const Caller& caller) {
    return !caller.userId.empty() && text(p, "ownerId") == caller.userId;
}

// Every change waits for the platform's verification.
Json requireOperational(Conn& c, Records& records) {
    // The order decides the answer: a clinic that is no practice gets NO_PRACTICE, and
    // NOT_VERIFIED is for one still waiting. Call it with the transaction that makes the change,
    // so the check and the write see the same document; the document is returned to spare a second
    // read.
    Json p = requirePractice(c, records);
    if (!operational(p))
        throw HttpError::conflict("The platform has not verified this practice yet: nothing can "
                                  "be changed until it does.",
                                  "NOT_VERIFIED");
    return p;
}

// Works on a document already loaded, so it follows requirePractice or requireOperational. It
// compares user ids, not roles: another administrator of the same clinic is refused as well.
void requireOwner(const Json& p, const Caller& caller) {
    if (!isOwner(p, caller))
        throw HttpError::forbidden("Only the practice's owner may do this.");
}

// Counts accounts that are neither deleted nor switched off, the owner's own among them. A new
// practice with nobody but its owner gives 1, which is why setup asks for more than 1 and why a
// limit of 5 leaves room for four others.
std::size_t activeStaff(Conn& c) {
    std::size_t n = 0;
    for (const auto& u : people::all(c))
        if (!u.deleted && u.isActive)
            ++n;
    return n;
}

// Declared ahead because registerPractice, above its definition, answers with it.
Json me(Request& req);

// A practice waiting for verification takes it up once the platform's list says so; offline
// it waits for the next read.
void followVerification(Request& req) {
    // The local state is read first and that read is finished before the platform is asked, so no
    // local transaction stays open across the network. A practice already operational, or a clinic
    // that is none, returns without any call.
    ClinicContext& clinic = req.clinic();
    auto p = clinic.db.read([&](Conn& c) { return practiceOf(c, clinic.records); });
    if (!p || operational(*p))
        return;
    Central& central = Central::of(*req.service);
    if (!central.online())
        return;
    std::optional<CentralDocument> listed;
    try {
        listed = central.documents().get("", kPlatformPractices, clinic.organizationId);
    } catch (const HttpError&) {
        // A failed lookup must not fail the caller's request: me still answers, with the practice
        // as last stored, and the next read tries again.
        return;
    }
    // The entry is looked up by organisation id, the same id registerPractice lists it under. A
    // missing entry or another status leaves the practice pending.
    if (!listed || text(listed->body, "status") != "VERIFIED")
        return;
    // Both fields change together: operational is what the code tests, status is what me shows. If
    // the platform gave no time, verifiedAt is stored as null.
    clinic.db.write([&](Tx& tx) {
        clinic.records.update(tx, kPractice, kPracticeId,
                              {{"operational", true},
                               {"status", "VERIFIED"},
                               {"verifiedAt", listed->body.value("verifiedAt", Json())}});
    });
}

// The clinic's administrator makes the clinic a practice, owned by the administrator, and
// puts it on the platform's list for verification.
Json registerPractice(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    if (!roles::isAdminRole(caller.role))
        throw HttpError::forbidden("Only the clinic's administrator registers it as a practice.");
    // The typed fields are checked before the platform is contacted, so a form error is reported
    // even when the clinic is offline.
    const std::string name = trim(optionalText(body, "tradingName").value_or(""));
    const std::string category = trim(optionalText(body, "category").value_or(""));
    const std::string licence = trim(optionalText(body, "licenceNumber").value_or(""));
    const std::string expiry = trim(optionalText(body, "licenceExpiry").value_or(""));
    if (name.size() < 2)
        throw HttpError::badRequest("The practice's name has at least 2 characters.",
                                    "INVALID_FIELD");
    if (category.empty() || licence.empty())
        throw HttpError::badRequest("Enter the practice's category and licence number.",
                                    "MISSING_FIELDS");
    // The expiry is optional: left blank it passes here and is stored as null, but anything typed
    // must be a date.
    if (!expiry.empty() && !isDate(expiry))
        throw HttpError::badRequest("The licence expiry is a day such as 2027-03-01.",
                                    "INVALID_FIELD");
    Central& central = Central::of(*req.service);
    // Registration cannot be queued for later, since the clinic's document and the platform's
    // entry are written in one step below.
    central.requireOnline();
    ClinicContext& clinic = req.clinic();
    const std::string now = nowIso();
    // The clinic's own document. It starts with operational false, so requireOperational refuses
    // changes until followVerification turns it on. siteId may be null and providerId starts
    // empty; code that uses them tests isBlank first.
    Json practice = {{"id", kPracticeId},
                     {"tradingName", name},
                     {"ownerId", caller.userId},
                     {"operational", false},
                     {"status", "PENDING_VERIFICATION"},
                     {"category", category},
                     {"licenceNumber", licence},
                     {"licenceExpiry", expiry.empty() ? Json() : Json(expiry)},
                     {"enabledSpecialties", Json::array()},
                     {"approvedModules", Json::array()},
                     {"siteId", caller.siteId.empty() ? Json() : Json(caller.siteId)},
                     {"providerId", ""},
                     {"staffLimit", kPracticeStaff},
                     {"publicEnabled", false},
                     {"publicDescription", ""},
                     {"registeredAt", now}};
    // What the platform sees and verifies: it carries the owner's name and email, which the local
    // document leaves out, but not the licence expiry.
    const Json listed = {{"practiceName", name},
                         {"owner", caller.name},
                         {"ownerEmail", caller.email},
                         {"organizationId", clinic.organizationId},
                         {"category", category},
                         {"licenceNumber", licence},
                         {"status", "PENDING_VERIFICATION"},
                         {"sites", 1},
                         {"registeredAt", now}};
    // The existence test sits inside the transaction, so a second registration gets a conflict
    // instead of overwriting the first. The platform is written last: if it throws, the exception
    // leaves the write block and the local document is undone with it.
    clinic.db.write([&](Tx& tx) {
        if (practiceOf(tx, clinic.records))
            throw HttpError::conflict("This clinic is already an independent practice.",
                                      "ALREADY_A_PRACTICE");
        clinic.records.create(tx, kPractice, practice, &caller);
        // Listed in the same step: a refusal there keeps the clinic as it was.
        central.documents().apply("", {{CentralChange::Kind::Put, kPlatformPractices,
                                        clinic.organizationId, listed, -1}});
    });
    return me(req);
}

// Gives the practice as the signed-in user may see it, and is also the answer of registerPractice
// and patchMe. The verification is followed up first, in its own transactions, so the read below
// already shows a practice verified a moment ago.
Json me(Request& req) {
    followVerification(req);
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) -> Json {
        auto p = practiceOf(c, clinic.records);
        if (!p)
            return Json::object(); // a clinic's staff run no practice: no tradingName
        Json out = Json::object();
        // An explicit list, so a field added to the document stays hidden until it is named here;
        // linkImage and availability have routes of their own. A field the document lacks comes
        // out as null, for example publicPath, which registration does not write.
        for (const char* k :
             {"id", "tradingName", "status", "category", "licenceNumber", "licenceExpiry",
              "enabledSpecialties", "approvedModules", "publicDescription", "publicEnabled",
              "publicPath", "siteId", "providerId"})
            out[k] = p->value(k, Json());
        out["operational"] = operational(*p);
        out["isOwner"] = isOwner(*p, req.user());
        // The limit comes from the document, not from the constant, so a practice whose stored
        // limit differs shows its own. addStaff enforces the same field.
        out["staff"] = {{"active", activeStaff(c)}, {"limit", p->value("staffLimit", Json())}};
        return out;
    });
}

Json patchMe(Request& req) {
    const Json body = req.jsonObject();
    // Built only from the two fields checked below. The body must never be passed on whole, or a
    // caller could set operational, ownerId or staffLimit through this route.
    Json patch = Json::object();
    if (body.contains("publicEnabled")) {
        if (!body["publicEnabled"].is_boolean())
            throw HttpError::badRequest("publicEnabled must be true or false.", "INVALID_FIELD");
        patch["publicEnabled"] = body["publicEnabled"];
    }
    if (auto d = optionalText(body, "publicDescription")) {
        // The limit counts characters through charLength rather than bytes, so text in a script
        // with multi-byte letters gets the same 4000.
        if (charLength(*d) > 4000)
            throw HttpError::badRequest("The description is too long.", "TOO_LONG");
        patch["publicDescription"] = *d;
    }
    // Reached when the body has neither field, also when it has only names unknown to this route,
    // so a misspelt field is reported instead of silently ignored.
    if (patch.empty())
        throw HttpError::badRequest("Send publicEnabled or publicDescription.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    clinic.db.write([&](Tx& tx) {
        requireOperational(tx, clinic.records);
        clinic.records.update(tx, kPractice, kPracticeId, patch);
    });
    return me(req);
}

// Registration writes no availability, so until the owner first saves one this gives an empty
// list, which setup both shows and counts as not done.
Json availabilityOf(const Json& p) {
    return p.contains("availability") && p["availability"].is_array() ? p["availability"]
                                                                      : Json::array();
}

// The owner's checklist, worked out on each read from what is stored; nothing records a step as
// done, so a step opens again when its data goes away. It needs requirePractice and not
// requireOperational because the first step is the verification itself.
Json setup(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json p = requirePractice(c, clinic.records);
        requireOwner(p, req.user());
        const Json days = availabilityOf(p);
        const bool services = clinic.records.count("service-catalog") > 0;
        Json steps = Json::array();
        steps.push_back({{"label", "Licence verified by the platform"},
                         {"done", operational(p)},
                         {"optional", false}});
        steps.push_back(
            {{"label", "Add your services and prices"}, {"done", services}, {"optional", false}});
        steps.push_back({{"label", "Set your appointment availability"},
                         {"done", !days.empty()},
                         {"optional", false}});
        steps.push_back({{"label", "Switch on your public page"},
                         {"done", p.value("publicEnabled", Json(false)) == Json(true)},
                         {"optional", false}});
        // More than 1, since the owner is counted too: the step is done with the first further
        // active account.
        steps.push_back(
            {{"label", "Add a staff member"}, {"done", activeStaff(c) > 1}, {"optional", true}});
        return Json{{"availability", days}, {"steps", steps}};
    });
}

// Replaces the whole week: a day left out of the list is no longer available, and an empty list
// clears the availability. The days are all checked before the transaction begins, so one bad day
// leaves the stored week untouched.
Json putAvailability(Request& req) {
    const Json body = req.jsonObject();
    auto it = body.find("days");
    if (it == body.end() || !it->is_array())
        throw HttpError::badRequest("Send the days as a list.", "INVALID_FIELD");
    Json days = Json::array();
    // Remembers the weekdays already met, so a second entry for the same day is refused rather
    // than one quietly overriding the other.
    std::set<long long> seen;
    for (const Json& d : *it) {
        if (!d.is_object())
            throw HttpError::badRequest("Each day must be an object.", "INVALID_FIELD");
        // A missing dayOfWeek becomes null and fails the integer test. That test must come first,
        // because get would throw a JSON error on a value that is no number. 2.0 is refused too:
        // it is a floating-point value, not an integer.
        const Json& dow = d.value("dayOfWeek", Json());
        if (!dow.is_number_integer() || dow.get<long long>() < 0 || dow.get<long long>() > 6)
            throw HttpError::badRequest("dayOfWeek must be a whole number from 0 (Sunday) to 6.",
                                        "INVALID_FIELD");
        const long long day = dow.get<long long>();
        if (!seen.insert(day).second)
            throw HttpError::badRequest("Each day may be given once.", "DUPLICATE_DAY");
        const std::string start = text(d, "startTime"), end = text(d, "endTime");
        const auto a = clockMinutes(start), b = clockMinutes(end);
        // The length test keeps the stored text to exactly five characters, so "9:00" is refused
        // whatever clockMinutes makes of it, and readers of the availability find a single form.
        if (!a || !b || start.size() != 5 || end.size() != 5)
            throw HttpError::badRequest("Times must be written as HH:MM, such as 09:00.",
                                        "INVALID_TIME");
        // Equal times are refused as well, and a day cannot run past midnight: 22:00 to 02:00
        // starts after it ends by this comparison.
        if (*a >= *b)
            throw HttpError::badRequest("The start of a day must come before its end.",
                                        "INVALID_TIME");
        const Json& slot = d.value("slotMinutes", Json());
        if (!slot.is_number_integer() || slot.get<long long>() < 5 || slot.get<long long>() > 240)
            throw HttpError::badRequest("The appointment length must be from 5 to 240 minutes.",
                                        "INVALID_FIELD");
        // Rebuilt from the four checked fields, so anything else the client sent with a day is
        // dropped and not stored.
        days.push_back(
            {{"dayOfWeek", day}, {"startTime", start}, {"endTime", end}, {"slotMinutes", slot}});
    }
    ClinicContext& clinic = req.clinic();
    clinic.db.write([&](Tx& tx) {
        const Json p = requireOperational(tx, clinic.records);
        requireOwner(p, req.user());
        clinic.records.update(tx, kPractice, kPracticeId, {{"availability", days}});
    });
    return {{"days", days}};
}

// JPEG, PNG or WebP by their first bytes.
std::string imageType(const std::string& b) {
    // The casts are needed because plain char may be signed: the byte 0xFF would then compare as
    // -1 and no JPEG would be recognised. The size test before each comparison keeps the reads
    // within the data.
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
        static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF)
        return "image/jpeg";
    if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "image/png";
    // Bytes 4 to 7 hold the length of the RIFF container and differ from file to file, so they are
    // skipped; "RIFF" alone would also let in other formats such as WAV.
    if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    return {};
}

// Open to any staff member and also before verification, as it only reads. The image is null until
// one has been uploaded; the answer describes the file and does not carry its bytes.
Json linkImage(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json p = requirePractice(c, clinic.records);
        return Json{{"image", p.value("linkImage", Json())}};
    });
}

Json uploadImage(Request& req) {
    const Json body = req.jsonObject();
    const std::string alt = trim(optionalText(body, "alt").value_or(""));
    const std::string encoded = optionalText(body, "contentBase64").value_or("");
    if (encoded.empty())
        throw HttpError::badRequest("Choose the image to send.", "MISSING_FIELDS");
    // Room for the largest possible result: four Base64 characters give three bytes, and the extra
    // 3 covers a rest that the division drops. For example 10 characters give 2 * 3 + 3 = 9 bytes
    // of room. The true length is set by the resize after decoding.
    std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // Line breaks are skipped, as encoders often wrap their output. With a null end pointer the
    // decoder fails on any other stray character instead of stopping there, so a text that is only
    // partly Base64 is refused. This variant also requires the "=" padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                          encoded.data(), encoded.size(), "\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw HttpError::badRequest("The image is not readable Base64.", "INVALID_FIELD");
    bytes.resize(length);
    // Measured on the decoded bytes, since the Base64 text is about a third longer. An image of
    // exactly kImageLimit bytes still passes.
    if (bytes.size() > kImageLimit)
        throw HttpError::badRequest("Image not uploaded: use a JPEG, PNG or WebP under 900 KB.",
                                    "IMAGE_TOO_LARGE");
    // The type is taken from the content; the request has no say in it. An empty result means none
    // of the three formats.
    const std::string type = imageType(bytes);
    if (type.empty())
        throw HttpError::badRequest("Image not uploaded: use a JPEG, PNG or WebP under 900 KB.",
                                    "IMAGE_TYPE");
    ClinicContext& clinic = req.clinic();
    // The file and the record that points to it are written in one transaction, after the owner
    // check, so a refused caller leaves no file behind and linkImage never names a file that was
    // not stored.
    return clinic.db.write([&](Tx& tx) {
        const Json p = requireOperational(tx, clinic.records);
        requireOwner(p, req.user());
        const std::string fileId =
            clinic.putFile(tx, "link-image", type, bytes, {{"purpose", "practice-link-image"}});
        // A new upload replaces the whole linkImage entry, so it starts again as PENDING with an
        // empty note, whatever the earlier image had reached.
        const Json image = {{"fileId", fileId},  {"contentType", type}, {"bytes", bytes.size()},
                            {"alt", alt},        {"status", "PENDING"}, {"note", ""},
                            {"sentAt", nowIso()}};
        clinic.records.update(tx, kPractice, kPracticeId, {{"linkImage", image}});
        return Json{{"image", image}};
    });
}

Json bookingRequests(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requirePractice(c, clinic.records);
        Json data = Json::array();
        // No filter is given, so requests already booked or declined are listed along with the new
        // ones.
        for (Json& b : listAll(c, clinic.records, "practice-booking-requests", {}))
            data.push_back(std::move(b));
        // Taken before the list is moved: the braces below are evaluated from left to right, so
        // data.size() there would read a list already emptied.
        const std::size_t total = data.size();
        return Json{{"data", std::move(data)}, {"total", total}};
    });
}

// Closes a request without creating anything: it is declined, or tied to an appointment that
// already exists. To have the patient and the appointment made from the request, accept is used
// instead.
Json handle(Request& req) {
    const Json body = req.jsonObject();
    const std::string action = trim(optionalText(body, "action").value_or(""));
    if (action != "DECLINE" && action != "BOOK")
        throw HttpError::badRequest("The action must be DECLINE or BOOK.", "INVALID_FIELD");
    const std::string appointmentId = trim(optionalText(body, "appointmentId").value_or(""));
    if (action == "BOOK" && appointmentId.empty())
        throw HttpError::badRequest("Name the appointment that books this request.",
                                    "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json p = requireOperational(tx, clinic.records);
        auto b = clinic.records.get(tx, "practice-booking-requests", req.param("id"));
        if (!b)
            throw HttpError::notFound("The booking request was not found.");
        // NEW is the only state that can be left, here and in accept, so a request is handled once
        // and the name and time of whoever handled it are not overwritten.
        if (text(*b, "status") != "NEW")
            throw HttpError::conflict("This booking request was already handled.",
                                      "ALREADY_HANDLED");
        Json patch = {{"status", action == "BOOK" ? "BOOKED" : "DECLINED"},
                      {"handledById", caller.userId},
                      {"handledByName", caller.name},
                      {"handledAt", nowIso()}};
        if (action == "BOOK") {
            auto a = clinic.records.get(tx, "appointments", appointmentId);
            if (!a)
                throw HttpError::badRequest("The appointment was not found.", "NOT_FOUND");
            // Either the site or the provider has to match. The isBlank tests matter: without them
            // a practice with no provider would match an appointment with no provider, both being
            // empty. A practice with neither set cannot book by this route.
            const bool ours =
                (!isBlank(p, "siteId") && text(*a, "siteId") == text(p, "siteId")) ||
                (!isBlank(p, "providerId") && text(*a, "providerId") == text(p, "providerId"));
            if (!ours)
                throw HttpError::badRequest("The appointment is not one of this practice's.",
                                            "INVALID_FIELD");
            // An appointment that carries no request, or already carries this one, is accepted.
            // The field is filled by accept when it books, so an appointment made for one request
            // cannot be used to close another.
            if (!isBlank(*a, "bookingRequestId") && text(*a, "bookingRequestId") != req.param("id"))
                throw HttpError::conflict("That appointment books another request.",
                                          "OTHER_REQUEST");
            patch["appointmentId"] = appointmentId;
        }
        return clinic.records.update(tx, "practice-booking-requests", req.param("id"), patch);
    });
}

// Accepting a request: the person registered as a patient (or the patient with the same
// phone), the appointment booked at the chosen time, and the request marked booked, all in
// one transaction, so a refusal at any step leaves nothing behind.
Json accept(Request& req) {
    const Json body = req.jsonObject();
    const std::string scheduledFor = trim(optionalText(body, "scheduledFor").value_or(""));
    // Only a blank time is caught here; the text goes on as typed to appointments::book.
    if (scheduledFor.empty())
        throw HttpError::badRequest("Choose the date and time of the appointment.",
                                    "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json p = requireOperational(tx, clinic.records);
        // Taken before the request is read, so that two people accepting the same request at once
        // cannot both find it NEW and book it twice.
        tx.lock("booking-request:" + req.param("id"));
        auto b = clinic.records.get(tx, "practice-booking-requests", req.param("id"));
        if (!b)
            throw HttpError::notFound("The booking request was not found.");
        if (text(*b, "status") != "NEW")
            throw HttpError::conflict("This booking request was already handled.",
                                      "ALREADY_HANDLED");
        // The name as the request gives it: the first word, then the rest ("-" when none).
        const std::string name = trim(text(*b, "name"));
        // The name is trimmed, so a space found here has text on both sides. "First Middle Last"
        // gives "First" and "Middle Last"; a single word gives that word and "-", since substr up
        // to npos takes the whole string.
        const auto gap = name.find(' ');
        const std::string first = name.substr(0, gap);
        const std::string last = gap == std::string::npos ? "-" : trim(name.substr(gap));
        const std::string phone = trim(text(*b, "phone"));
        const std::string digits = pat::digitsOf(phone);
        // Compares names without regard to case. The lengths must agree first, as std::equal is
        // given no end for the second text, and the characters are taken as unsigned char because
        // std::tolower is undefined for negative values.
        const auto same = [](const std::string& a, const std::string& b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                       return std::tolower(x) == std::tolower(y);
                   });
        };
        std::optional<Json> patient;
        // Without any digits there is nothing to search by, and patients with no phone would all
        // look alike, so the person is simply registered anew.
        if (!digits.empty()) {
            ListQuery byPhone;
            byPhone.search = digits;
            // The search only narrows the candidates. Each one must then have the same digits and
            // the same first and last name, so relatives who share a phone are not taken for one
            // another: a different first name leads to a new patient.
            for (const Json& c : clinic.records.list(tx, "patients", byPhone).items)
                if (pat::digitsOf(text(c, "phone")) == digits &&
                    same(trim(text(c, "firstName")), first) &&
                    same(trim(text(c, "lastName")), last)) {
                    patient = c;
                    break;
                }
        }
        if (!patient) {
            // The request does not give the person's sex, so it is recorded as UNKNOWN. Email and
            // site are added only when present, which keeps empty values out of the patient's
            // record.
            Json person = {
                {"firstName", first}, {"lastName", last}, {"sex", "UNKNOWN"}, {"phone", phone}};
            if (!isBlank(*b, "email"))
                person["email"] = text(*b, "email");
            if (!isBlank(p, "siteId"))
                person["siteId"] = text(p, "siteId");
            patient = pat::registerPatient(tx, clinic.records, person, &caller);
        }
        // bookingRequestId ties the appointment to its request; handle reads it to refuse the
        // appointment for any other request.
        Json booking = {{"patientId", text(*patient, "id")},
                        {"appointmentType", "IN_PERSON"},
                        {"scheduledFor", scheduledFor},
                        {"bookingRequestId", req.param("id")}};
        if (!isBlank(p, "siteId"))
            booking["siteId"] = text(p, "siteId");
        if (!isBlank(p, "providerId"))
            booking["providerId"] = text(p, "providerId");
        if (!isBlank(*b, "serviceName"))
            booking["reason"] = "Requested: " + text(*b, "serviceName");
        // Must stand between the other two writes: it needs the patient's id, and the request is
        // marked BOOKED with the id of the appointment it gives.
        const Json appointment = appointments::book(tx, clinic.records, booking, caller);
        Json request = clinic.records.update(tx, "practice-booking-requests", req.param("id"),
                                             {{"status", "BOOKED"},
                                              {"appointmentId", appointment["id"]},
                                              {"patientId", (*patient)["id"]},
                                              {"handledById", caller.userId},
                                              {"handledByName", caller.name},
                                              {"handledAt", nowIso()}});
        return Json{{"request", request},
                    {"patientId", (*patient)["id"]},
                    {"appointmentId", appointment["id"]}};
    });
}

// The practice's own catalogue, which its owner and staff keep (a practice has no billing
// desk of its own).
Json addService(Request& req) {
    const Json body = req.jsonObject();
    const std::string name = trim(optionalText(body, "name").value_or(""));
    const std::string price = trim(optionalText(body, "price").value_or(""));
    if (name.empty())
        throw HttpError::badRequest("Enter the service's name.", "MISSING_FIELDS");
    // readAmount is used only as a check; the price is stored as the text that was entered, not as
    // the parsed number.
    const auto amount = readAmount(Json(price));
    if (price.empty() || !amount)
        throw HttpError::badRequest("Enter the price as a number of UGX, such as 50000.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = requireOperational(tx, clinic.records);
        // Only the name and price come from the caller. The service is bookable in person, the
        // same type accept gives its appointments, with 30 minutes as its length. Having one in
        // the catalogue completes the services step in setup.
        Json service = {{"name", name},
                        {"category", "CONSULTATION"},
                        {"price", price},
                        {"isBookable", true},
                        {"bookableAppointmentType", "IN_PERSON"},
                        {"durationMinutes", 30}};
        if (!isBlank(p, "siteId"))
            service["siteId"] = text(p, "siteId");
        return clinic.records.create(tx, "service-catalog", service, &req.user());
    });
}

Json addStaff(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    ClinicContext& clinic = req.clinic();
    const std::string first = trim(optionalText(body, "firstName").value_or(""));
    const std::string last = trim(optionalText(body, "lastName").value_or(""));
    const std::string email = trim(optionalText(body, "email").value_or(""));
    const std::string role = trim(optionalText(body, "role").value_or(""));
    // Unlike the other fields the password is not trimmed: spaces at its ends are part of it and
    // count towards the length.
    const std::string password = optionalText(body, "password").value_or("");
    // State and ownership are settled before any field is judged, so someone who is not the owner
    // learns nothing about which roles or emails would be accepted.
    const Json p = clinic.db.read([&](Conn& c) { return requireOperational(c, clinic.records); });
    requireOwner(p, caller);
    if (first.empty() || last.empty())
        throw HttpError::badRequest("Enter the staff member's first and last name.",
                                    "MISSING_FIELDS");
    if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos ||
        email.size() > 254)
        throw HttpError::badRequest("Enter a valid email address.", "INVALID_EMAIL");
    // rfind with position 0 tests for a prefix, so any role beginning with PLATFORM_ is refused
    // even if isPlatformRole does not list it. Together with the two named roles this keeps an
    // owner from creating an account that ranks above the practice.
    if (role.empty() || roles::isPlatformRole(role) || role.rfind("PLATFORM_", 0) == 0 ||
        role == "ORG_ADMIN" || role == "INSTITUTIONAL_OWNER")
        throw HttpError::badRequest("Choose a staff role: a practice gives no platform, "
                                    "organisation or owner role.",
                                    "INVALID_ROLE");
    if (!clinic.db.read([&](Conn& c) { return roles::isKnownRole(c, role); }))
        throw HttpError::badRequest("This role is not known.", "INVALID_ROLE");
    if (password.size() < 10)
        throw HttpError::badRequest("The temporary password needs 10 or more characters.",
                                    "WEAK_PASSWORD");
    // A limit that is missing or not a whole number refuses the account instead of meaning no
    // limit. With a limit of 5, four active accounts let one more in and five do not.
    const auto limit = wholeOf(p.value("staffLimit", Json()));
    if (!limit ||
        static_cast<long long>(clinic.db.read([&](Conn& c) { return activeStaff(c); })) >= *limit)
        throw HttpError::conflict("The practice has all the staff its plan allows.", "STAFF_LIMIT");
    Central& central = Central::of(*req.service);
    central.requireOnline();
    // The email has to be free in both places, the central accounts and this clinic's own people,
    // as the new account is written to both.
    if (central.accountByEmail(email) ||
        clinic.db.read([&](Conn& c) { return people::byEmail(c, email); }))
        throw HttpError::conflict("An account with this email already exists.", "EMAIL_TAKEN");
    CentralAccount acc;
    acc.id = crypto::uuid();
    acc.email = email;
    acc.fullName = first + " " + last;
    acc.role = role;
    acc.organizationId = clinic.organizationId;
    acc.siteId = text(p, "siteId");
    acc.passwordHash = crypto::hashPassword(password);
    // The owner chose the password and therefore knows it, so the new member has to replace it.
    acc.mustChangePassword = true;
    central.putAccount(acc);
    auto user = clinic.db.write([&](Tx& tx) {
        // The limit is counted again where the account is written.
        if (static_cast<long long>(activeStaff(tx)) >= *limit)
            throw HttpError::conflict("The practice has all the staff its plan allows.",
                                      "STAFF_LIMIT");
        // The local person is made from the same central account, so id, role and site agree in
        // both stores. The password hash is then set on it before saving.
        people::User u = people::adoptCentral(tx, acc, false, 0);
        u.passwordHash = acc.passwordHash;
        people::save(tx, u);
        return u;
    });
    // Named fields only: the user object also holds the password hash, which must not go out in
    // the answer.
    return {{"id", user.id},
            {"fullName", user.fullName},
            {"email", user.email},
            {"role", user.role},
            {"siteId", user.siteId}};
}

// ---- Test routes: what the platform and the public page do ----

Json seedPractice(Request& req) {
    // Stores the body as it is, so a test can set fields no other route lets a caller choose, such
    // as operational. An existing practice is updated, otherwise one is created under the fixed
    // id, without which practiceOf would not find it.
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        if (clinic.records.get(tx, kPractice, kPracticeId))
            return clinic.records.update(tx, kPractice, kPracticeId, body);
        body["id"] = kPracticeId;
        return clinic.records.create(tx, kPractice, body, &req.user());
    });
}

Json seedBookingRequest(Request& req) {
    Json body = req.jsonObject();
    // handle and accept work only on NEW requests, so that is the default; a test may name another
    // status to try their refusals.
    if (!body.contains("status"))
        body["status"] = "NEW";
    return req.clinic().records.create("practice-booking-requests", body, &req.user());
}

} // namespace

// A request from the website, as the practice's booking list reads it. The website writes the
// person's name and the wanted day under its own keys where the practice's form gave none.
void practice::bookingFromWebsite(Tx& tx, ClinicContext& clinic, const std::string& cloudId,
                                  const Json& payload) {
    // A clinic that is no practice, or a payload that is no object, is passed over without an
    // error, so the sync's transaction can go on. Verification is not asked for: requests that
    // come in earlier are kept, though staff can handle them only once the practice is
    // operational.
    if (!practiceOf(tx, clinic.records) || !payload.is_object())
        return;
    // Gives the first value that is not blank, trimmed, in the order of the keys, or an empty
    // string when none has one. With a blank name and a filled patientName, for instance, the
    // latter is used.
    const auto first = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (!trim(text(payload, k)).empty())
                return trim(text(payload, k));
        return std::string();
    };
    // Every call adds a new entry; cloudId is stored but not looked up, so the caller must pass
    // each request once. The status NEW is what lets handle or accept take it.
    clinic.records.create(tx, "practice-booking-requests",
                          {{"name", first({"name", "patientName"})},
                           {"phone", first({"phone"})},
                           {"email", first({"email"})},
                           {"serviceName", first({"serviceName", "reason"})},
                           {"preferredDate", first({"preferredDate", "scheduledFor"})},
                           {"status", "NEW"},
                           {"source", "WEBSITE"},
                           {"cloudAppointmentId", cloudId}});
}

namespace {

// Ties the handlers above to the service: it declares the two collections they store in and maps
// each path to its handler.
class PracticeModule : public Module {
public:
    std::string name() const override { return "staff-tools-practice"; }

    void collections(Records& r) override {
        // Only the practice and its booking requests are declared here. The handlers also use
        // patients, appointments and service-catalog, which this module does not declare.
        Collection p;
        p.name = kPractice;
        p.label = "practice";
        r.declare(p);
        Collection b;
        b.name = "practice-booking-requests";
        b.label = "booking request";
        // Lets the list of requests be filtered by status.
        b.filters = {{"status", "status"}};
        r.declare(b);
    }

    void routes(Router& r, ServiceContext& service) override {
        // The route itself asks only for a signed-in user. Whether the caller must be the owner or
        // an administrator is decided inside the handler, so a new route needs its own check
        // there.
        const auto anyone = RouteAccess::user();
        r.get("/api/practice/me", anyone, [](Request& q) { return Response(me(q)); });
        r.post("/api/practice/registration", anyone,
               [](Request& q) { return Response(registerPractice(q), 201); });
        r.patch("/api/practice/me", anyone, [](Request& q) { return Response(patchMe(q)); });
        r.get("/api/practice/setup", anyone, [](Request& q) { return Response(setup(q)); });
        r.put("/api/practice/availability", anyone,
              [](Request& q) { return Response(putAvailability(q)); });
        r.get("/api/practice/seo-image", anyone, [](Request& q) { return Response(linkImage(q)); });
        r.post("/api/practice/seo-image", anyone,
               [](Request& q) { return Response(uploadImage(q), 201); });
        r.get("/api/practice/booking-requests", anyone,
              [](Request& q) { return Response(bookingRequests(q)); });
        r.post("/api/practice/booking-requests/:id/handle", anyone,
               [](Request& q) { return Response(handle(q)); });
        r.post("/api/practice/booking-requests/:id/accept", anyone,
               [](Request& q) { return Response(accept(q), 201); });
        r.post("/api/practice/services", anyone,
               [](Request& q) { return Response(addService(q), 201); });
        // Although the path is a general one, addStaff serves practices only: any other clinic
        // gets NO_PRACTICE from it.
        r.post("/api/users", anyone, [](Request& q) { return Response(addStaff(q), 201); });
        // The seeding routes skip the checks on owner and verification, so they exist only when
        // the configuration switches them on; otherwise the paths are not registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.put("/api/test/practice", anyone,
                  [](Request& q) { return Response(seedPractice(q)); });
            r.post("/api/test/practice/booking-requests", anyone,
                   [](Request& q) { return Response(seedBookingRequest(q), 201); });
            serveBulk(r, "/api/test/practice/booking-requests/bulk", "practice-booking-requests");
        }
    }
};

} // namespace
} // namespace svc

// Stands outside the namespaces, hence the qualified name. The class is in an unnamed namespace
// and so can be named only within this source file, which is why it is registered here.
VELMORA_SERVICE_MODULE(svc::PracticeModule)
