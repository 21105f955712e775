// What the visit's optional tabs read and write besides the visit itself: the custom forms
// that apply to visits with their responses, and the workflow instance of a visit, which moves
// forward stage by stage (a stage may ask for approval first) and completes at its last stage.
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <set>

namespace svc {
namespace {

// ---- Custom forms ----

// The builder keeps its records with camel-case keys; screens read them in snake case.
std::string snake(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}
Json snaked(const Json& doc) {
    Json out = Json::object();
    for (const auto& [k, v] : doc.items())
        out[snake(k)] = v;
    return out;
}

const std::set<std::string>& entityTypes() {
    static const std::set<std::string> t = {"VISIT", "APPOINTMENT", "ADMISSION", "IMAGING_REQUEST"};
    return t;
}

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
    if (!records.has("config-forms"))
        return {{"data", data}};
    ListQuery q;
    q.equals = {{"appliesTo", type}};
    for (const auto& f : records.list("config-forms", q).items) {
        if (f.value("isActive", Json(true)) != Json(true))
            continue;
        const std::string formSite = text(f, "siteId");
        if (!formSite.empty() && formSite != site)
            continue;
        data.push_back(snaked(f));
    }
    return {{"data", data}};
}

Json picklistItems(Request& req) {
    Records& records = req.clinic().records;
    Json data = Json::array();
    if (!records.has("config-picklist-items"))
        return {{"data", data}};
    ListQuery q;
    q.equals = {{"picklistKey", req.param("key")}};
    for (const auto& i : records.list("config-picklist-items", q).items)
        if (i.value("isActive", Json(true)) == Json(true))
            data.push_back(snaked(i));
    return {{"data", data}};
}

Json submitResponse(Request& req) {
    const Json body = req.jsonObject();
    const std::string type = entityTypeOf(text(body, "entityType"));
    const std::string entity = trim(text(body, "entityId"));
    if (entity.empty())
        throw HttpError::badRequest("Say which record the form is for.", "MISSING_FIELDS");
    const auto answers = body.find("responseJson");
    if (answers == body.end() || !answers->is_object())
        throw HttpError::badRequest("The answers must be a record of values.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    if (!clinic.records.has("config-forms"))
        throw HttpError::notFound("The form was not found.");
    return clinic.db.write([&](Tx& tx) {
        auto form = clinic.records.get(tx, "config-forms", req.param("id"));
        if (!form || form->value("isActive", Json(true)) != Json(true))
            throw HttpError::notFound("The form was not found.");
        if (text(*form, "appliesTo") != type)
            throw HttpError::badRequest("This form is not for this kind of record.",
                                        "INVALID_FIELD");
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
        return snaked(clinic.records.create(tx, "config-form-responses", doc, &req.user()));
    });
}

Json responsesOf(Request& req) {
    ListQuery q;
    q.equals = {{"entityType", entityTypeOf(req.param("type"))}, {"entityId", req.param("id")}};
    Json data = Json::array();
    for (const auto& r : req.clinic().records.list("config-form-responses", q).items)
        data.push_back(snaked(r));
    return {{"data", data}};
}

// ---- Workflows ----

Json stagesOf(const Json& doc) {
    Json out = Json::array();
    for (const auto& s : objects(doc, "stages"))
        out.push_back(s);
    return out;
}

const Json* stageById(const Json& stages, const std::string& id) {
    for (const auto& s : stages)
        if (text(s, "id") == id)
            return &s;
    return nullptr;
}

double orderOf(const Json& stage) {
    return amountOf(stage.value("sort_order", Json(0))).value_or(0);
}

Json event(const std::string& type, const Json& from, const Json& to, const std::string& comment,
           const Caller& by) {
    return {{"id", crypto::uuid()},
            {"event_type", type},
            {"from_stage_id", from},
            {"to_stage_id", to},
            {"meta_json", Json{{"comment", comment.empty() ? Json() : Json(comment)}}},
            {"actor_name", by.name},
            {"created_at", nowIso()}};
}

Json listWorkflows(Request& req) {
    ListQuery q;
    const std::string type = trim(req.queryValue("entityType").value_or(""));
    if (!type.empty())
        q.equals = {{"entityType", type}};
    Json data = Json::array();
    for (const auto& w : req.clinic().records.list("workflows", q).items)
        if (w.value("isActive", Json(true)) == Json(true))
            data.push_back(w);
    return {{"data", data}};
}

Json listInstances(Request& req) {
    ListQuery q;
    for (const char* k : {"entityType", "entityId"}) {
        const std::string v = trim(req.queryValue(k).value_or(""));
        if (!v.empty())
            q.equals[k] = v;
    }
    Json data = Json::array();
    for (const auto& i : req.clinic().records.list("workflow-instances", q).items)
        data.push_back(i);
    return {{"data", data}};
}

void stamp(Json& instance) {
    instance["updated_at"] = nowIso();
}

Json startInstance(Request& req) {
    const Json body = req.jsonObject();
    const std::string type = entityTypeOf(text(body, "entityType"));
    const std::string entity = trim(text(body, "entityId"));
    if (entity.empty())
        throw HttpError::badRequest("Say which record the workflow is for.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto wf = clinic.records.get(tx, "workflows", text(body, "workflowId"));
        if (!wf || wf->value("isActive", Json(true)) != Json(true))
            throw HttpError::notFound("The workflow was not found.");
        if (text(*wf, "entityType") != type)
            throw HttpError::badRequest("This workflow is for another kind of record.",
                                        "INVALID_FIELD");
        if (type == "VISIT" && !clinic.records.get(tx, "visits", entity))
            throw HttpError::notFound("The visit was not found.");
        ListQuery same;
        same.equals = {{"entityType", type}, {"entityId", entity}};
        for (const auto& i : clinic.records.list(tx, "workflow-instances", same).items)
            if (text(i, "status") != "COMPLETED" && text(i, "status") != "CANCELLED")
                throw HttpError::conflict("This record already has an active workflow.",
                                          "WORKFLOW_ACTIVE");
        const Json stages = stagesOf(*wf);
        if (stages.empty())
            throw HttpError::badRequest("This workflow has no stages.", "INVALID_FIELD");
        // The first stage is the one of the lowest order.
        const Json* first = &stages[0];
        for (const auto& s : stages)
            if (orderOf(s) < orderOf(*first))
                first = &s;
        Json doc = {
            {"workflow_id", (*wf)["id"]},
            {"workflow_name", wf->value("name", Json("Workflow"))},
            {"entity_type", type},
            {"entity_id", entity},
            {"entityType", type},
            {"entityId", entity},
            {"status", "ACTIVE"},
            {"stages", stages},
            {"current_stage_id", (*first)["id"]},
            {"current_stage_name", first->value("stage_name", Json(""))},
            {"pending_move", nullptr},
            {"events", Json::array({event("STARTED", nullptr, (*first)["id"], "", req.user())})}};
        stamp(doc);
        return clinic.records.create(tx, "workflow-instances", doc, &req.user());
    });
}

Json requireInstance(Conn& c, Records& records, const std::string& id) {
    auto i = records.get(c, "workflow-instances", id);
    if (!i)
        throw HttpError::notFound("The workflow instance was not found.");
    return *i;
}

// Puts the instance at the stage; the last stage completes it.
void arrive(Json& inst, const Json& stage) {
    inst["current_stage_id"] = stage["id"];
    inst["current_stage_name"] = stage.value("stage_name", Json(""));
    double last = orderOf(stage);
    for (const auto& s : inst["stages"])
        last = std::max(last, orderOf(s));
    if (orderOf(stage) >= last)
        inst["status"] = "COMPLETED";
    stamp(inst);
}

Json moveInstance(Request& req) {
    const Json body = req.jsonObject();
    const std::string to = trim(text(body, "toStageId"));
    const std::string comment = text(body, "comment");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json inst = requireInstance(tx, clinic.records, req.param("id"));
        if (text(inst, "status") != "ACTIVE")
            throw HttpError::conflict("This workflow is no longer active.", "NOT_ACTIVE");
        if (!inst["pending_move"].is_null())
            throw HttpError::conflict("A move of this workflow waits for approval.",
                                      "APPROVAL_PENDING");
        const Json* target = stageById(inst["stages"], to);
        if (!target)
            throw HttpError::badRequest("The stage is not one of this workflow's.",
                                        "INVALID_FIELD");
        const Json* current = stageById(inst["stages"], text(inst, "current_stage_id"));
        if (orderOf(*target) <= (current ? orderOf(*current) : 0))
            throw HttpError::badRequest("A workflow moves only forward.", "INVALID_FIELD");
        const Json stage = *target;
        const bool approval = stage.value("requires_approval", Json(false)) == Json(true);
        if (approval) {
            inst["pending_move"] = {{"to_stage_id", stage["id"]},
                                    {"comment", comment},
                                    {"requested_by", req.user().name}};
            inst["events"].push_back(event("APPROVAL_REQUESTED", inst["current_stage_id"],
                                           stage["id"], comment, req.user()));
            stamp(inst);
        } else {
            inst["events"].push_back(
                event("MOVED", inst["current_stage_id"], stage["id"], comment, req.user()));
            arrive(inst, stage);
        }
        Json saved = clinic.records.update(tx, "workflow-instances", text(inst, "id"), inst);
        saved["requiresApproval"] = approval;
        return saved;
    });
}

Json approveMove(Request& req) {
    const Json body = req.jsonObject();
    const bool approve = body.value("approve", Json(true)) != Json(false);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json inst = requireInstance(tx, clinic.records, req.param("id"));
        if (inst["pending_move"].is_null())
            throw HttpError::conflict("No move of this workflow waits for approval.",
                                      "NO_PENDING_MOVE");
        const Json pending = inst["pending_move"];
        const Json* stage = stageById(inst["stages"], text(pending, "to_stage_id"));
        inst["pending_move"] = nullptr;
        inst["events"].push_back(event(approve ? "APPROVED" : "REJECTED", inst["current_stage_id"],
                                       pending["to_stage_id"], text(body, "comment"), req.user()));
        if (approve && stage)
            arrive(inst, *stage);
        else
            stamp(inst);
        return clinic.records.update(tx, "workflow-instances", text(inst, "id"), inst);
    });
}

// Test only: a workflow definition as the workflow builder stores it.
Json defineWorkflow(Request& req) {
    Json body = req.jsonObject();
    Json stages = Json::array();
    for (auto s : objects(body, "stages")) {
        if (isBlank(s, "id"))
            s["id"] = crypto::uuid();
        stages.push_back(s);
    }
    Json doc = {{"name", text(body, "name")},
                {"entityType", entityTypeOf(text(body, "entityType"))},
                {"isActive", body.value("isActive", Json(true))},
                {"stages", stages}};
    return req.clinic().records.create("workflows", doc, &req.user());
}

class VisitFormsModule : public Module {
public:
    std::string name() const override { return "visit-forms"; }

    void collections(Records& r) override {
        Collection responses;
        responses.name = "config-form-responses";
        responses.label = "form response";
        responses.filters = {
            {"entityType", "entityType"}, {"entityId", "entityId"}, {"formId", "formId"}};
        responses.newestFirst = false;
        r.declare(responses);

        Collection workflows;
        workflows.name = "workflows";
        workflows.label = "workflow";
        workflows.filters = {{"entityType", "entityType"}};
        workflows.newestFirst = false;
        r.declare(workflows);

        Collection instances;
        instances.name = "workflow-instances";
        instances.label = "workflow instance";
        instances.filters = {
            {"entityType", "entityType"}, {"entityId", "entityId"}, {"status", "status"}};
        instances.newestFirst = false;
        r.declare(instances);
    }

    void routes(Router& r, ServiceContext& service) override {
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

        r.get("/api/admin/workflows", section,
              [](Request& q) { return Response(listWorkflows(q)); });
        r.get("/api/workflows/instances", section,
              [](Request& q) { return Response(listInstances(q)); });
        r.post("/api/workflows/instances", section,
               [](Request& q) { return Response(startInstance(q), 201); });
        r.get("/api/workflows/instances/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read(
                [&](Conn& c) { return requireInstance(c, clinic.records, q.param("id")); }));
        });
        r.patch("/api/workflows/instances/:id/move", section,
                [](Request& q) { return Response(moveInstance(q)); });
        r.post("/api/workflows/instances/:id/approve",
               RouteAccess::onlyRoles(groups::siteAdministrators()),
               [](Request& q) { return Response(approveMove(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/workflows", section,
                   [](Request& q) { return Response(defineWorkflow(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitFormsModule)
