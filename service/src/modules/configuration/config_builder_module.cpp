// The configuration builder's records: picklist sets and their items, custom form
// definitions and print templates. Documents are kept with camel-case keys (the bodies'
// spelling) and answered with snake-case keys. A key is unique per scope and site; forms and
// templates are versioned under one key, and enabling one version switches off the others.
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <set>

namespace svc {
namespace {

Json listReply(const std::vector<Json>& docs) {
    Json data = Json::array();
    for (const auto& d : docs)
        data.push_back(snakeKeys(d));
    return {{"data", data}, {"total", docs.size()}};
}

// What sets one kind of record apart. contentOf and createRecord tell the kinds apart by address,
// comparing with &kForms and &kTemplates, so pass the constants themselves: a copy of kForms would
// be treated as a picklist set.
struct Kind {
    const char* collection;
    const char* label;    // "picklist set"
    const char* titleKey; // "name" or "title"
    const char* titleLabel;
    // Adds the version number, the route for a new version and the rule that enabling one version
    // disables the others.
    bool versioned;
};

const Kind kPicklists{"config-picklists", "picklist set", "name", "Display name", false};
const Kind kForms{"config-forms", "form", "title", "Title", true};
const Kind kTemplates{"config-print-templates", "print template", "name", "Name", true};

// Blank text counts as missing, and so does a value that isn't a string. Only the test trims: the
// text comes back with its spaces as typed. The limit is in bytes.
std::string requiredText(const Json& body, const char* key, const std::string& label) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string() || trim(it->get<std::string>()).empty())
        throw HttpError::badRequest(label + " is required.", "MISSING_FIELDS");
    if (it->get<std::string>().size() > 200000)
        throw HttpError::badRequest(label + " is too long.", "TOO_LONG");
    return it->get<std::string>();
}

// Trims, upper-cases, and turns each byte that isn't a letter, digit or underscore into an
// underscore: " visit-type 2 " gives VISIT_TYPE_2. Different spellings can therefore meet in one
// key, which keyTaken then reports. Replacing byte for byte keeps the length, so the limit of 100
// applies to the trimmed text.
std::string normalisedKey(const std::string& typed) {
    std::string key = trim(typed);
    for (char& c : key) {
        // The casts matter: toupper and isalnum are undefined for a negative char, which a byte of
        // non-ASCII text can be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            c = '_';
    }
    if (key.size() > 100)
        throw HttpError::badRequest("The key is longer than 100 characters.", "TOO_LONG");
    return key;
}

// Scope and site of a body (for a create, or a change that names them).
void scopeInto(Tx& tx, Records& records, const Json& body, Json& doc) {
    // The body comes first, then what the document already holds, then ORG. A change that names
    // only siteId thus keeps the stored scope.
    std::string scope = body.contains("scope") ? text(body, "scope") : text(doc, "scope");
    if (scope.empty())
        scope = "ORG";
    static const std::set<std::string> scopes = {"ORG", "SITE", "DEPARTMENT"};
    if (!scopes.count(scope))
        throw HttpError::badRequest("The scope must be ORG, SITE or DEPARTMENT.", "VALIDATION");
    doc["scope"] = scope;
    Json site = body.contains("siteId") ? body["siteId"] : doc.value("siteId", Json());
    // Only a SITE record keeps a site. Moving one from SITE to ORG clears its site even if the
    // body doesn't mention it, and the null is stored, so ORG records compare equal by site in
    // keyTaken.
    if (scope != "SITE")
        site = Json();
    if (!site.is_null()) {
        const std::string id = text(Json{{"s", site}}, "s");
        if (id.empty() || !records.get(tx, "sites", id))
            throw HttpError::badRequest("The chosen site is not a site of this clinic.",
                                        "INVALID_SITE");
        site = id;
    } else if (scope == "SITE") {
        throw HttpError::badRequest("Choose the site of a site-scoped record.", "MISSING_FIELDS");
    }
    doc["siteId"] = site;
}

std::vector<Json> all(Conn& c, Records& records, const Kind& kind,
                      std::map<std::string, std::string> equals = {}) {
    ListQuery q;
    q.equals = std::move(equals);
    return records.list(c, kind.collection, q).items;
}

// Another record of this key in the same scope and site (any version when versioned).
bool keyTaken(Tx& tx, Records& records, const Kind& kind, const Json& doc) {
    // The query narrows by key alone; scope and site are compared here, a missing siteId counting
    // as null. Ids aren't looked at, so a record already stored in this place would find itself.
    for (auto& d : all(tx, records, kind, {{"key", text(doc, "key")}}))
        if (text(d, "scope") == text(doc, "scope") &&
            d.value("siteId", Json()) == doc.value("siteId", Json()))
            return true;
    return false;
}

// Gives a form without a schema an empty field list, then checks each field. It writes into the
// document, so the default is stored too.
void checkSchema(Json& doc) {
    if (!doc.contains("schemaJson") || doc["schemaJson"].is_null())
        doc["schemaJson"] = {{"fields", Json::array()}};
    const Json& schema = doc["schemaJson"];
    if (!schema.is_object() || !schema.contains("fields") || !schema["fields"].is_array())
        throw HttpError::badRequest("The form's fields must be a list.", "VALIDATION");
    std::set<std::string> names;
    for (const auto& f : schema["fields"]) {
        if (!f.is_object())
            throw HttpError::badRequest("Every field of the form must be a set of settings.",
                                        "VALIDATION");
        // Names are compared trimmed but with their case: "age" and " age " clash, "Age" and "age"
        // don't.
        const std::string name = trim(text(f, "name"));
        if (name.empty())
            throw HttpError::badRequest("Every field of the form needs a name.", "VALIDATION");
        if (!names.insert(name).second)
            throw HttpError::badRequest("The field name \"" + name +
                                            "\" is used twice; give each field its own name.",
                                        "DUPLICATE_FIELD");
    }
}

// The body's own keys of each kind (the rest of a body is ignored).
Json contentOf(const Kind& kind, const Json& body, Json doc) {
    // Only keys present in the body replace those of doc, which holds just the key on a create and
    // the stored record on a change. Others, such as key or version, can't be altered through
    // here.
    if (&kind == &kForms) {
        for (const char* k : {"title", "description", "appliesTo"})
            if (body.contains(k))
                doc[k] = text(body, k);
        if (body.contains("schemaJson"))
            doc["schemaJson"] = body["schemaJson"];
        // Also turns an appliesTo sent as empty text into VISIT, before the allowed values are
        // checked.
        if (text(doc, "appliesTo").empty())
            doc["appliesTo"] = "VISIT";
        static const std::set<std::string> applies = {"VISIT", "APPOINTMENT", "ADMISSION",
                                                      "IMAGING_REQUEST"};
        if (!applies.count(text(doc, "appliesTo")))
            throw HttpError::badRequest("A form applies to VISIT, APPOINTMENT, ADMISSION or "
                                        "IMAGING_REQUEST.",
                                        "VALIDATION");
        // Runs on the merged document, so changing just the title checks the stored schema as
        // well.
        checkSchema(doc);
    } else if (&kind == &kTemplates) {
        if (body.contains("name"))
            doc["name"] = text(body, "name");
        if (body.contains("templateHtml"))
            doc["templateHtml"] = text(body, "templateHtml");
    } else if (body.contains("name")) {
        doc["name"] = text(body, "name");
    }
    return doc;
}

Json createRecord(Request& req, const Kind& kind) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    Json doc = Json::object();
    doc["key"] = normalisedKey(requiredText(body, "key", "The key"));
    requiredText(body, kind.titleKey, kind.titleLabel);
    if (&kind == &kTemplates)
        requiredText(body, "templateHtml", "The HTML template");
    doc = contentOf(kind, body, doc);
    return clinic.db.write([&](Tx& tx) {
        scopeInto(tx, clinic.records, body, doc);
        // For a versioned kind any version of the key counts, so further versions come through
        // newVersion. The check sits in the transaction of the create, since with separate ones
        // another request could take the key in between.
        if (keyTaken(tx, clinic.records, kind, doc))
            throw HttpError::conflict("The key " + text(doc, "key") +
                                          " is already used in this scope and site.",
                                      "DUPLICATE_KEY");
        if (kind.versioned)
            doc["version"] = 1;
        // Can start active without switching others off, as keyTaken has just found no record of
        // this key here.
        doc["isActive"] = true;
        return snakeKeys(clinic.records.create(tx, kind.collection, doc, &req.user()));
    });
}

// Expects doc with its id and its final scope and site. With versions 1, 2 and 3 of which only 1
// is active, enabling 3 writes only to 1; those already off are left untouched. The caller stores
// doc itself.
void switchOffOthers(Tx& tx, Records& records, const Kind& kind, const Json& doc) {
    for (auto& d : all(tx, records, kind, {{"key", text(doc, "key")}}))
        if (text(d, "id") != text(doc, "id") && text(d, "scope") == text(doc, "scope") &&
            d.value("siteId", Json()) == doc.value("siteId", Json()) &&
            d.value("isActive", Json(false)) == Json(true))
            records.update(tx, kind.collection, text(d, "id"), {{"isActive", false}});
}

Json changeRecord(Request& req, const Kind& kind) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto before = clinic.records.get(tx, kind.collection, req.param("id"));
        if (!before)
            throw HttpError::notFound(std::string("The ") + kind.label + " was not found.");
        Json doc = contentOf(kind, body, *before);
        // The title may be left out of a change but not blanked.
        if (body.contains(kind.titleKey))
            requiredText(body, kind.titleKey, kind.titleLabel);
        if (body.contains("scope") || body.contains("siteId")) {
            scopeInto(tx, clinic.records, body, doc);
            // Asked only when the place really changes: in its old place the record would find
            // itself and the change would be refused.
            if ((text(doc, "scope") != text(*before, "scope") ||
                 doc["siteId"] != before->value("siteId", Json())) &&
                keyTaken(tx, clinic.records, kind, doc))
                throw HttpError::conflict("The key " + text(doc, "key") +
                                              " is already used in this scope and site.",
                                          "DUPLICATE_KEY");
        }
        if (body.contains("isActive")) {
            if (!body["isActive"].is_boolean())
                throw HttpError::badRequest("isActive must be true or false.", "VALIDATION");
            doc["isActive"] = body["isActive"];
            // Comes after scopeInto, so the versions switched off are those of the place the
            // record moves to. Switching a version off enables no other.
            if (kind.versioned && body["isActive"] == Json(true))
                switchOffOthers(tx, clinic.records, kind, doc);
        }
        doc.erase("updatedAt");
        return snakeKeys(clinic.records.replace(tx, kind.collection, req.param("id"), doc));
    });
}

Json newVersion(Request& req, const Kind& kind) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto from = clinic.records.get(tx, kind.collection, req.param("id"));
        if (!from)
            throw HttpError::notFound(std::string("The ") + kind.label + " was not found.");
        long long top = 0;
        // Counts on from the highest version in this key, scope and site, not from the one copied:
        // copying version 1 while 3 exists makes version 4. A record without a readable version
        // counts as 1.
        for (auto& d : all(tx, clinic.records, kind, {{"key", text(*from, "key")}}))
            if (text(d, "scope") == text(*from, "scope") &&
                d.value("siteId", Json()) == from->value("siteId", Json()))
                top = std::max(
                    top, static_cast<long long>(amountOf(d.value("version", Json(1))).value_or(1)));
        Json doc = *from;
        for (const char* k : {"id", "createdAt", "updatedAt"})
            doc.erase(k);
        doc["version"] = top + 1;
        // Starts switched off, so the version in use stays in use until a change sets isActive to
        // true.
        doc["isActive"] = false;
        return snakeKeys(clinic.records.create(tx, kind.collection, doc, &req.user()));
    });
}

Json listRecords(Request& req, const Kind& kind) {
    ClinicContext& clinic = req.clinic();
    std::map<std::string, std::string> equals;
    const std::string site = req.queryValue("siteId").value_or("");
    if (!site.empty() && site != "all")
        equals["siteId"] = site;
    return clinic.db.read(
        [&](Conn& c) { return listReply(all(c, clinic.records, kind, std::move(equals))); });
}

// ---- Picklist items ----

const char* kItems = "config-picklist-items";

std::vector<Json> itemsOf(Conn& c, Records& records, const std::string& setId) {
    ListQuery q;
    q.equals["picklistId"] = setId;
    auto items = records.list(c, kItems, q).items;
    // Items without a sortOrder count as 0, and the stable sort leaves equal ones in the order the
    // store gave.
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return amountOf(a.value("sortOrder", Json(0))).value_or(0) <
               amountOf(b.value("sortOrder", Json(0))).value_or(0);
    });
    return items;
}

// Puts the item at place p of its set and numbers the set 0..n-1 again.
void placeItem(Tx& tx, Records& records, const std::string& setId, const std::string& itemId,
               long long place) {
    // The place is counted with the item already taken out: moving A to 2 in A, B, C, D gives B,
    // C, A, D. An item not in the set changes nothing.
    auto items = itemsOf(tx, records, setId);
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const Json& d) { return text(d, "id") == itemId; });
    if (it == items.end())
        return;
    Json moving = *it;
    items.erase(it);
    // After the erase the size is the last allowed place, which puts the item at the end. With
    // three others left, 99 becomes 3 and -5 becomes 0.
    place = std::clamp<long long>(place, 0, static_cast<long long>(items.size()));
    items.insert(items.begin() + place, moving);
    // Writes only the items whose number changes; in the move of A above, D keeps 3 and is left
    // alone.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].value("sortOrder", Json()) != Json(static_cast<long long>(i)))
            records.update(tx, kItems, text(items[i], "id"),
                           {{"sortOrder", static_cast<long long>(i)}});
}

long long sortOrderOf(const Json& body, long long fallback) {
    if (!body.contains("sortOrder"))
        return fallback;
    auto v = amountOf(body["sortOrder"]);
    if (!v)
        throw HttpError::badRequest("sortOrder must be a whole number.", "VALIDATION");
    return static_cast<long long>(*v);
}

Json listItems(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Without this an unknown set would look like an empty one.
        if (!clinic.records.get(c, kPicklists.collection, req.param("id")))
            throw HttpError::notFound("The picklist set was not found.");
        return listReply(itemsOf(c, clinic.records, req.param("id")));
    });
}

Json addItem(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string value = requiredText(body, "value", "The value");
    const std::string label = requiredText(body, "label", "The label");
    return clinic.db.write([&](Tx& tx) {
        auto set = clinic.records.get(tx, kPicklists.collection, req.param("id"));
        if (!set)
            throw HttpError::notFound("The picklist set was not found.");
        auto items = itemsOf(tx, clinic.records, req.param("id"));
        // Compared exactly and with inactive items included, so a value switched off can't be
        // added again.
        for (auto& d : items)
            if (text(d, "value") == value)
                throw HttpError::conflict("The value " + value + " is already in this set.",
                                          "DUPLICATE_VALUE");
        // The set's key and site are copied as they stand now. The item is first created at the
        // end, then moved by placeItem, which numbers the whole set.
        Json doc = {{"picklistId", req.param("id")},
                    {"picklistKey", text(*set, "key")},
                    {"value", value},
                    {"label", label},
                    {"sortOrder", static_cast<long long>(items.size())},
                    {"isActive", true},
                    {"siteId", set->value("siteId", Json())}};
        Json made = clinic.records.create(tx, kItems, doc, &req.user());
        placeItem(tx, clinic.records, req.param("id"), text(made, "id"),
                  sortOrderOf(body, static_cast<long long>(items.size())));
        // Read again because placeItem may have changed the sortOrder held in made.
        return snakeKeys(*clinic.records.get(tx, kItems, text(made, "id")));
    });
}

// Takes isActive, label and sortOrder, each only when present. A value in the body is ignored, so
// the check addItem made for duplicates isn't needed here. The parts are written one by one, so
// the reply reads the item afresh at the end.
Json changeItem(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto item = clinic.records.get(tx, kItems, req.param("id"));
        if (!item)
            throw HttpError::notFound("The picklist item was not found.");
        if (body.contains("isActive")) {
            if (!body["isActive"].is_boolean())
                throw HttpError::badRequest("isActive must be true or false.", "VALIDATION");
            clinic.records.update(tx, kItems, req.param("id"), {{"isActive", body["isActive"]}});
        }
        if (body.contains("label"))
            clinic.records.update(tx, kItems, req.param("id"),
                                  {{"label", requiredText(body, "label", "The label")}});
        if (body.contains("sortOrder"))
            placeItem(tx, clinic.records, text(*item, "picklistId"), req.param("id"),
                      sortOrderOf(body, 0));
        return snakeKeys(*clinic.records.get(tx, kItems, req.param("id")));
    });
}

class ConfigBuilderModule : public Module {
public:
    std::string name() const override { return "configuration.config-builder"; }

    void collections(Records& r) override {
        for (const Kind* k : {&kPicklists, &kForms, &kTemplates}) {
            Collection c;
            c.name = k->collection;
            c.filters = {{"key", "key"}, {"scope", "scope"}};
            if (k == &kForms)
                c.filters["appliesTo"] = "appliesTo";
            c.newestFirst = false;
            c.label = k->label;
            r.declare(c);
        }
        Collection items;
        items.name = kItems;
        items.filters = {{"picklistId", "picklistId"}, {"picklistKey", "picklistKey"}};
        items.newestFirst = false;
        items.label = "picklist item";
        r.declare(items);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        const std::vector<std::pair<std::string, const Kind*>> kinds = {
            {"/api/admin/config/picklists", &kPicklists},
            {"/api/admin/config/forms", &kForms},
            {"/api/admin/config/print-templates", &kTemplates}};
        for (const auto& [path, kind] : kinds) {
            // The handlers run after kinds is gone, so they hold the pointer by value; what it
            // points to lasts as long as the program.
            const Kind* k = kind;
            r.get(path, admins, [k](Request& q) { return Response(listRecords(q, *k)); });
            r.post(path, admins, [k](Request& q) { return Response(createRecord(q, *k), 201); });
            r.patch(path + "/:id", admins,
                    [k](Request& q) { return Response(changeRecord(q, *k)); });
            if (k->versioned)
                r.post(path + "/:id/version", admins,
                       [k](Request& q) { return Response(newVersion(q, *k), 201); });
        }
        r.get("/api/admin/config/picklists/:id/items", admins,
              [](Request& q) { return Response(listItems(q)); });
        r.post("/api/admin/config/picklists/:id/items", admins,
               [](Request& q) { return Response(addItem(q), 201); });
        // The path names no set; changeItem takes it from the item's picklistId.
        r.patch("/api/admin/config/picklist-items/:id", admins,
                [](Request& q) { return Response(changeItem(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ConfigBuilderModule)
