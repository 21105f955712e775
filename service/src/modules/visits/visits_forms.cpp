// What the visit's optional tabs read and write besides the visit itself: the custom forms
// that apply to visits with their responses. A visit's workflow is the operations module's.
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <set>

namespace svc {
namespace {

// ---- Custom forms ----

// The builder keeps its records with camel-case keys; screens read them in snake case
// (snakeKeys).

const std::set<std::string>& entityTypes() {
    static const std::set<std::string> t = {"VISIT", "APPOINTMENT", "ADMISSION", "IMAGING_REQUEST"};
    return t;
}

// Surrounding blanks are dropped but case counts: " VISIT " is accepted, "visit" is not. An absent
// type reaches this as an empty text and is refused too.
std::string entityTypeOf(const std::string& typed) {
    const std::string t = trim(typed);
    if (!entityTypes().count(t))
        throw HttpError::badRequest("The record type is not known.", "INVALID_FIELD");
    return t;
}

// Active forms for the record type, of every site or of this site.
Json applicableForms(Request& req) {
    const std::string type = entityTypeOf(req.queryValue("entityType").value_or(""));
    const std::string site = trim(req.queryValue("siteId").value_or(""));
    Records& records = req.clinic().records;
    Json data = Json::array();
    // The forms collection is declared elsewhere and may be absent. The tab then gets an empty
    // list instead of an error, though an unknown record type has already been refused above.
    if (!records.has("config-forms"))
        return {{"data", data}};
    ListQuery q;
    q.equals = {{"appliesTo", type}};
    for (const auto& f : records.list("config-forms", q).items) {
        // A form without the isActive key counts as active; any stored value other than true, null
        // included, hides it.
        if (f.value("isActive", Json(true)) != Json(true))
            continue;
        // A form with no site fits every site. A form bound to one site shows only when the
        // request names that site, so a request without siteId gets just the general forms.
        const std::string formSite = text(f, "siteId");
        if (!formSite.empty() && formSite != site)
            continue;
        data.push_back(snakeKeys(f));
    }
    return {{"data", data}};
}

Json picklistItems(Request& req) {
    Records& records = req.clinic().records;
    Json data = Json::array();
    // Same rule as for forms: no collection means an empty picklist. An unknown key likewise gives
    // an empty list, not a 404.
    if (!records.has("config-picklist-items"))
        return {{"data", data}};
    ListQuery q;
    q.equals = {{"picklistKey", req.param("key")}};
    for (const auto& i : records.list("config-picklist-items", q).items)
        if (i.value("isActive", Json(true)) == Json(true))
            data.push_back(snakeKeys(i));
    return {{"data", data}};
}

// Checks the request's own shape first, then, inside the transaction, the form and the record it
// is for. The record type sent must agree with the form's appliesTo, so answers cannot be filed
// under a kind of record the form was not made for.
Json submitResponse(Request& req) {
    const Json body = req.jsonObject();
    const std::string type = entityTypeOf(text(body, "entityType"));
    const std::string entity = trim(text(body, "entityId"));
    if (entity.empty())
        throw HttpError::badRequest("Say which record the form is for.", "MISSING_FIELDS");
    // The answers are checked only for being an object; they are not compared with the form's
    // schema here.
    const auto answers = body.find("responseJson");
    if (answers == body.end() || !answers->is_object())
        throw HttpError::badRequest("The answers must be a record of values.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    // Reading can answer with an empty list, but a submission needs a form to answer, so here the
    // absent collection is a 404.
    if (!clinic.records.has("config-forms"))
        throw HttpError::notFound("The form was not found.");
    return clinic.db.write([&](Tx& tx) {
        auto form = clinic.records.get(tx, "config-forms", req.param("id"));
        // A form switched off after the screen was opened answers as if it did not exist, so no
        // new responses are added to it.
        if (!form || form->value("isActive", Json(true)) != Json(true))
            throw HttpError::notFound("The form was not found.");
        if (text(*form, "appliesTo") != type)
            throw HttpError::badRequest("This form is not for this kind of record.",
                                        "INVALID_FIELD");
        // Only a VISIT has its id looked up here.
        if (type == "VISIT" && !clinic.records.get(tx, "visits", entity))
            throw HttpError::notFound("The visit was not found.");
        // The schema is kept as answered, so a later change of the form keeps this reading.
        Json doc = {{"formId", (*form)["id"]},
                    {"formKey", form->value("key", Json())},
                    {"formTitle", form->value("title", Json(""))},
                    {"formVersion", form->value("version", Json())},
                    {"schemaJson", form->value("schemaJson", Json::object())},
                    {"responseJson", *answers},
                    {"entityType", type},
                    {"entityId", entity},
                    {"submittedBy", req.user().name}};
        // Stored with camel-case keys, like the forms, and turned to snake case only for the
        // reply; the filters of the collection match the stored names.
        return snakeKeys(clinic.records.create(tx, "config-form-responses", doc, &req.user()));
    });
}

Json responsesOf(Request& req) {
    ListQuery q;
    // Both conditions are needed, as the id alone does not say which kind of record it belongs to.
    // The type in the path passes the same check as in a submission.
    q.equals = {{"entityType", entityTypeOf(req.param("type"))}, {"entityId", req.param("id")}};
    Json data = Json::array();
    for (const auto& r : req.clinic().records.list("config-form-responses", q).items)
        data.push_back(snakeKeys(r));
    return {{"data", data}};
}

class VisitFormsModule : public Module {
public:
    std::string name() const override { return "visit-forms"; }

    // entityType and entityId are the filters that responsesOf queries by; renaming one means
    // changing the stored document, this list and that query together.
    void collections(Records& r) override {
        Collection responses;
        responses.name = "config-form-responses";
        responses.label = "form response";
        responses.filters = {
            {"entityType", "entityType"}, {"entityId", "entityId"}, {"formId", "formId"}};
        // Keeps the responses of a record in the order they were submitted.
        responses.newestFirst = false;
        r.declare(responses);
    }

    // One section guards all four routes, submissions included, so whoever can open the visit
    // workspace can also fill in its forms.
    void routes(Router& r, ServiceContext&) override {
        // The tabs are the visit workspace's: its section reads and writes them.
        const auto section = RouteAccess::inSection("visits");
        r.get("/api/config/forms/applicable", section,
              [](Request& q) { return Response(applicableForms(q)); });
        r.get("/api/config/picklists/:key/items", section,
              [](Request& q) { return Response(picklistItems(q)); });
        r.post("/api/config/forms/:id/responses", section,
               [](Request& q) { return Response(submitResponse(q), 201); });
        r.get("/api/config/entities/:type/:id/forms", section,
              [](Request& q) { return Response(responsesOf(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitFormsModule)
