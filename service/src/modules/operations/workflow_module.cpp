// Workflows: the life cycle of a kind of record as stages and the transitions allowed between
// them. An instance runs one workflow for one record and moves only along a transition; a
// transition that needs approval leaves a PENDING approval, and the move happens when a holder
// of one of its approver roles (none named: an administrator) other than the requester
// approves it.
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/operations/sla.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace svc {
namespace {

// Record types a workflow may be made for. entityTypeOf checks against this list, while keptIn
// says where each type's records live, so a new type needs an entry in both; without one in
// keptIn, siteOfRecord falls back to the caller's site.
const std::vector<std::string>& entityTypes() {
    static const std::vector<std::string> t = {"VISIT",           "APPOINTMENT", "ADMISSION",
                                               "IMAGING_REQUEST", "REFUND",      "EXPENDITURE"};
    return t;
}
// Scopes that createWorkflow accepts. The scope is stored on the workflow, and neither
// startInstance nor moveInstance reads it.
const std::vector<std::string>& scopes() {
    static const std::vector<std::string> s = {"ORG", "SITE", "DEPARTMENT"};
    return s;
}

// Exact, case-sensitive membership test: "visit" does not match "VISIT". Callers trim before
// asking.
bool known(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Returns the trimmed type or throws 400. A missing type reaches here as an empty string, which is
// not in the list, so it gets the same INVALID_FIELD answer as an unknown one.
std::string entityTypeOf(const std::string& typed) {
    const std::string t = trim(typed);
    if (!known(entityTypes(), t))
        throw HttpError::badRequest("The record type is not known.", "INVALID_FIELD");
    return t;
}

// A required text of the body, trimmed; 400 naming it when missing or blank.
std::string requiredText(const Json& body, const std::string& key, const std::string& sentence) {
    // A missing key becomes an empty string, so absent and blank input share the one check below.
    const std::string v = trim(optionalText(body, key).value_or(""));
    if (v.empty())
        throw HttpError::badRequest(sentence, "MISSING_FIELDS");
    return v;
}

// A list of role codes, or null for none. Anything else is refused.
Json rolesOf(const Json& body, const std::string& key) {
    const auto it = body.find(key);
    // An absent key and an explicit null both mean that no roles are named. stageFrom reads that
    // as a stage without a role limit, and transitionFrom as approval by an administrator.
    if (it == body.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        throw HttpError::badRequest("The roles must be a list of role codes.", "INVALID_FIELD");
    Json out = Json::array();
    for (const auto& r : *it) {
        if (!r.is_string())
            throw HttpError::badRequest("The roles must be a list of role codes.", "INVALID_FIELD");
        // Codes are trimmed before the duplicate check, blanks are dropped and the first
        // occurrence keeps its place: ["NURSE", " NURSE ", ""] gives ["NURSE"].
        const std::string code = trim(r.get<std::string>());
        if (!code.empty() && std::find(out.begin(), out.end(), Json(code)) == out.end())
            out.push_back(code);
    }
    // A list that ends up empty is stored as null, so "no roles" has one form. [] and [" "] both
    // give null.
    return out.empty() ? Json() : out;
}

// Reads an optional boolean: absent or null is false, and anything that is not a JSON boolean,
// such as "true" or 1, is refused rather than converted.
bool flagOf(const Json& body, const std::string& key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw HttpError::badRequest("Say true or false for " + key + ".", "INVALID_FIELD");
    return it->get<bool>();
}

// A stage's position as a number. A missing or unreadable sort_order counts as 0, so such a stage
// sorts before those with positive orders.
double orderOf(const Json& stage) {
    return amountOf(stage.value("sort_order", Json(0))).value_or(0);
}

// The workflow's stages in running order; the first is where startInstance begins. The sort is
// stable, so stages with equal orders keep the order in which they are stored. The result is a
// sorted copy and wf is left as it was.
std::vector<Json> sortedStages(const Json& wf) {
    auto stages = objects(wf, "stages");
    std::stable_sort(stages.begin(), stages.end(),
                     [](const Json& a, const Json& b) { return orderOf(a) < orderOf(b); });
    return stages;
}

// Finds an object by its id and returns a pointer into the list itself, or null. The pointer holds
// only while the list lives and is not changed, so callers keep the list in a variable or copy the
// stage out.
const Json* byId(const Json& list, const std::string& id) {
    if (!list.is_array())
        return nullptr;
    for (const auto& s : list)
        if (s.is_object() && text(s, "id") == id)
            return &s;
    return nullptr;
}

// Builds one entry of an instance's events history. The stage ids are passed as Json so that
// STARTED can have a null origin, and an empty comment is stored as null instead of "".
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

// ---- Definitions ----

Json requireWorkflow(Conn& c, Records& records, const std::string& id) {
    // Takes a Conn, so both plain reads and write transactions can use it. The result is a copy:
    // changes to it reach the store only through records.replace.
    auto w = records.get(c, "workflows", id);
    if (!w)
        throw HttpError::notFound("The workflow was not found.");
    return *w;
}

// The workflow holding the stage or transition with this id, held for this transaction.
Json workflowHolding(Tx& tx, Records& records, const std::string& field, const std::string& id,
                     const std::string& missing) {
    // The stage and transition routes carry only the id of the part, so the workflow is found
    // through a nested path such as "stages.id".
    ListQuery q;
    q.equals = {{field, id}};
    auto found = listFirst(tx, records, "workflows", q, 1);
    if (found.empty())
        throw HttpError::notFound(missing);
    // The workflow's id is known only after the search, so the lock comes second and the document
    // is read again under it. The part may have gone in between, which is why updateStage and
    // updateTransition still check that they found it. The lock name is the one changeWorkflow
    // uses, so both kinds of change wait for each other.
    tx.lock("workflow:" + text(found.front(), "id"));
    return requireWorkflow(tx, records, text(found.front(), "id"));
}

// Lists definitions. The record type narrows the query itself, while isActive is applied
// afterwards, here in the loop.
Json listWorkflows(Request& req) {
    ListQuery q;
    const std::string type = trim(req.queryValue("entityType").value_or(""));
    if (!type.empty())
        q.equals = {{"entity_type", type}};
    const std::string active = trim(req.queryValue("isActive").value_or(""));
    Json data = Json::array();
    for (const auto& w : req.clinic().records.list("workflows", q).items)
        if (active.empty() ||
            (w.value("is_active", Json(false)) == Json(true)) == (active == "true"))
            data.push_back(w);
    return {{"data", data}};
}

// Creates an active workflow with no stages or transitions. startInstance refuses it until at
// least one stage has been added.
Json createWorkflow(Request& req) {
    const Json body = req.jsonObject();
    const std::string name = requiredText(body, "name", "Give the workflow a name.");
    const std::string type = entityTypeOf(optionalText(body, "entityType").value_or(""));
    // ORG is used only when the field is absent. A blank scope is trimmed to an empty string and
    // refused.
    const std::string scope = trim(optionalText(body, "scope").value_or("ORG"));
    if (!known(scopes(), scope))
        throw HttpError::badRequest("The scope is not known.", "INVALID_FIELD");
    Json doc = {{"name", name},          {"entity_type", type},     {"scope", scope},
                {"is_active", true},     {"stages", Json::array()}, {"transitions", Json::array()},
                {"created_at", nowIso()}};
    return req.clinic().records.create("workflows", doc, &req.user());
}

// Shared frame for edits that know the workflow's id: lock, read, let change edit the copy, write
// it back and return the saved document. If change throws, the replace is not reached, so a
// refused edit stores nothing.
template <class F> Json changeWorkflow(Request& req, const std::string& id, F&& change) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // One change of a workflow at a time: its stage keys stay unique.
        tx.lock("workflow:" + id);
        // Read after the lock, so change works on the result of the previous edit and two
        // concurrent additions cannot overwrite each other.
        Json wf = requireWorkflow(tx, clinic.records, id);
        change(wf);
        return clinic.records.replace(tx, "workflows", id, wf);
    });
}

// Changes the name only. Instances already started keep the workflow_name they copied at their
// start.
Json renameWorkflow(Request& req) {
    const Json body = req.jsonObject();
    const std::string name = requiredText(body, "name", "Give the workflow a name.");
    return changeWorkflow(req, req.param("id"), [&](Json& wf) { wf["name"] = name; });
}

// Flips the active flag under the workflow's lock; a missing flag counts as off and becomes on.
// Switching off only stops new instances: startInstance checks the flag, moveInstance does not.
Json toggleWorkflow(Request& req) {
    return changeWorkflow(req, req.param("id"), [&](Json& wf) {
        wf["is_active"] = wf.value("is_active", Json(false)) != Json(true);
    });
}

// Removes the definition and leaves its instances in place. moveInstance then answers
// WORKFLOW_DELETED for them. Reading the workflow first gives a 404 for an unknown id.
Json deleteWorkflow(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        requireWorkflow(tx, clinic.records, req.param("id"));
        clinic.records.remove(tx, "workflows", req.param("id"));
        return Json{{"deleted", true}, {"id", req.param("id")}};
    });
}

// A stage body: key and name required on a new stage, the key unique in its workflow.
// The stage's and the approvers' roles are roles of this clinic.
void checkRoles(Request& req, const Json& body) {
    // Runs in a read of its own before the write starts. Stage and transition bodies share it: the
    // key that a body does not carry comes out of rolesOf as null.
    req.clinic().db.read([&](Conn& c) {
        roles::requireKnownRoles(c, rolesOf(body, "allowedRolesJson"), "The role");
        roles::requireKnownRoles(c, rolesOf(body, "approverRolesJson"), "The approver role");
        return true;
    });
}

// Builds a stage from a request, new when before is null, otherwise a copy of before with the sent
// fields changed. It stores nothing; the caller puts the result into the workflow while holding
// the workflow's lock, which keeps the key check below valid until the write.
Json stageFrom(const Json& body, const Json& wf, const Json* before) {
    // An existing stage keeps its id, because transitions and instances refer to stages by id.
    Json stage = before ? *before : Json{{"id", crypto::uuid()}};
    // On an edit an absent key keeps the old value, but a key sent blank is still refused. The
    // same pattern serves the other fields.
    if (!before || body.contains("stageKey"))
        stage["stage_key"] = requiredText(body, "stageKey", "Give the stage a key.");
    if (!before || body.contains("stageName"))
        stage["stage_name"] = requiredText(body, "stageName", "Give the stage a name.");
    // A null sortOrder is treated like an absent one: an edit keeps the current order and a new
    // stage goes to the end.
    if (body.contains("sortOrder") && !body["sortOrder"].is_null()) {
        const auto order =
            body["sortOrder"].is_number_integer() ? wholeOf(body["sortOrder"]) : std::nullopt;
        if (!order)
            throw HttpError::badRequest("The sort order must be a whole number.", "INVALID_FIELD");
        stage["sort_order"] = *order;
    } else if (!before) {
        // A new stage without an order goes after the highest one: orders 1 and 4 give 5, and a
        // workflow without stages gives 1. Arriving at the stage with the highest order completes
        // an instance, so a stage appended this way becomes the completing one.
        long long top = 0;
        for (const auto& s : objects(wf, "stages"))
            top = std::max(top, static_cast<long long>(orderOf(s)));
        stage["sort_order"] = top + 1;
    }
    if (!before || body.contains("allowedRolesJson"))
        stage["allowed_roles_json"] = rolesOf(body, "allowedRolesJson");
    // Compares with the other stages only; leaving out the stage's own id lets an edit send its
    // unchanged key again.
    for (const auto& s : objects(wf, "stages"))
        if (text(s, "id") != text(stage, "id") && text(s, "stage_key") == text(stage, "stage_key"))
            throw HttpError::conflict("Another stage of this workflow has the key " +
                                          text(stage, "stage_key") + ".",
                                      "STAGE_KEY_TAKEN");
    return stage;
}

// Adds one stage and answers with that stage, not with the whole workflow. The value made inside
// the transaction is carried out through made.
Json addStage(Request& req) {
    const Json body = req.jsonObject();
    checkRoles(req, body);
    Json made;
    changeWorkflow(req, req.param("id"), [&](Json& wf) {
        made = stageFrom(body, wf, nullptr);
        // Rebuilt as an array first, so push_back has a list to add to even if the workflow held
        // none.
        wf["stages"] = Json(objects(wf, "stages"));
        wf["stages"].push_back(made);
    });
    return made;
}

Json updateStage(Request& req) {
    const Json body = req.jsonObject();
    checkRoles(req, body);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json wf = workflowHolding(tx, clinic.records, "stages.id", req.param("id"),
                                  "The stage was not found.");
        Json stages = Json(objects(wf, "stages"));
        Json saved;
        // Edits a copy of the list while stageFrom compares against the untouched wf, so the key
        // check sees the stages as they are stored.
        for (auto& s : stages)
            if (text(s, "id") == req.param("id"))
                s = saved = stageFrom(body, wf, &s);
        // Reached when the stage was removed between the search and the lock in workflowHolding.
        if (saved.is_null())
            throw HttpError::notFound("The stage was not found.");
        wf["stages"] = stages;
        clinic.records.replace(tx, "workflows", text(wf, "id"), wf);
        return saved;
    });
}

// The stage goes with every transition into or out of it.
Json deleteStage(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        Json wf = workflowHolding(tx, clinic.records, "stages.id", id, "The stage was not found.");
        Json stages = Json::array();
        for (const auto& s : objects(wf, "stages"))
            if (text(s, "id") != id)
                stages.push_back(s);
        // A transition left behind would name a stage that no longer exists, breaking the rule
        // transitionFrom enforces that both ends are stages of the workflow.
        Json transitions = Json::array();
        for (const auto& t : objects(wf, "transitions"))
            if (text(t, "from_stage_id") != id && text(t, "to_stage_id") != id)
                transitions.push_back(t);
        wf["stages"] = stages;
        wf["transitions"] = transitions;
        clinic.records.replace(tx, "workflows", text(wf, "id"), wf);
        return Json{{"deleted", true}, {"id", id}};
    });
}

// A transition joins two stages of its own workflow and has a label. Approver roles belong
// to a transition that needs approval only.
Json transitionFrom(const Json& body, const Json& wf, const Json* before) {
    // As in stageFrom, an edit starts from the stored transition and changes only the fields sent.
    // The checks at the end run on the merged result, so sending only toStageId is still tested
    // against the stored from_stage_id.
    Json t = before ? *before : Json{{"id", crypto::uuid()}};
    if (!before || body.contains("fromStageId"))
        t["from_stage_id"] = requiredText(body, "fromStageId", "Choose the stage it leaves.");
    if (!before || body.contains("toStageId"))
        t["to_stage_id"] = requiredText(body, "toStageId", "Choose the stage it enters.");
    if (!before || body.contains("transitionName"))
        t["transition_name"] = requiredText(body, "transitionName", "Give the transition a label.");
    if (!before || body.contains("requiresApproval"))
        t["requires_approval"] = flagOf(body, "requiresApproval");
    if (!before || body.contains("approverRolesJson"))
        t["approver_roles_json"] = rolesOf(body, "approverRolesJson");
    // Runs after both fields are merged, so turning approval off also clears roles stored earlier.
    // If approval is turned on again without sending roles, the list is null and the
    // administrators decide.
    if (t["requires_approval"] != Json(true))
        t["approver_roles_json"] = nullptr;
    // Kept in a named variable because byId returns pointers into the list it is given.
    const Json stages = Json(objects(wf, "stages"));
    if (!byId(stages, text(t, "from_stage_id")) || !byId(stages, text(t, "to_stage_id")))
        throw HttpError::badRequest("A transition joins two stages of its own workflow.",
                                    "INVALID_FIELD");
    if (text(t, "from_stage_id") == text(t, "to_stage_id"))
        throw HttpError::badRequest("A transition joins two different stages.", "INVALID_FIELD");
    return t;
}

// Adds a transition under the workflow's lock, so neither of its stages can be removed by
// deleteStage between the check and the write.
Json addTransition(Request& req) {
    const Json body = req.jsonObject();
    checkRoles(req, body);
    Json made;
    changeWorkflow(req, req.param("id"), [&](Json& wf) {
        made = transitionFrom(body, wf, nullptr);
        wf["transitions"] = Json(objects(wf, "transitions"));
        wf["transitions"].push_back(made);
    });
    return made;
}

Json updateTransition(Request& req) {
    const Json body = req.jsonObject();
    checkRoles(req, body);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json wf = workflowHolding(tx, clinic.records, "transitions.id", req.param("id"),
                                  "The transition was not found.");
        Json list = Json(objects(wf, "transitions"));
        Json saved;
        // transitionFrom reads the stages from wf, while the edited transition goes into the
        // separate list that is written back below.
        for (auto& t : list)
            if (text(t, "id") == req.param("id"))
                t = saved = transitionFrom(body, wf, &t);
        if (saved.is_null())
            throw HttpError::notFound("The transition was not found.");
        wf["transitions"] = list;
        clinic.records.replace(tx, "workflows", text(wf, "id"), wf);
        return saved;
    });
}

// Removes the path for later moves. An approval already asked through it can still be carried out,
// since decide uses the target stage kept on the instance and does not look the transition up
// again.
Json deleteTransition(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        Json wf = workflowHolding(tx, clinic.records, "transitions.id", id,
                                  "The transition was not found.");
        Json list = Json::array();
        for (const auto& t : objects(wf, "transitions"))
            if (text(t, "id") != id)
                list.push_back(t);
        wf["transitions"] = list;
        clinic.records.replace(tx, "workflows", text(wf, "id"), wf);
        return Json{{"deleted", true}, {"id", id}};
    });
}

// ---- Instances ----

void stamp(Json& instance) {
    instance["updated_at"] = nowIso();
}

// Reports the instance's current stage to the sla code. It is called with the saved document after
// a start, a direct move or an approved move, in the same transaction; asking for approval does
// not call it, because the stage has not changed yet.
void track(Tx& tx, const Json& inst) {
    sla::trackStage(tx, text(inst, "entity_type"), text(inst, "entity_id"),
                    text(inst, "current_stage_key"), text(inst, "siteId"),
                    text(inst, "department_id"));
}

// Puts the instance at the stage; the last stage completes it.
void arrive(Json& inst, const Json& stage) {
    // Id, name and key are copied together, so readers and track need not search the stage list.
    inst["current_stage_id"] = stage["id"];
    inst["current_stage_name"] = stage.value("stage_name", Json(""));
    inst["current_stage_key"] = stage.value("stage_key", Json(""));
    // Finds the highest order among the instance's own stages. With orders 1, 2 and 3, arriving at
    // 2 leaves it ACTIVE and arriving at 3 completes it. Stages sharing the highest order each
    // complete it. The caller must have set inst["stages"] to the list that applies to this move.
    double last = orderOf(stage);
    for (const auto& s : objects(inst, "stages"))
        last = std::max(last, orderOf(s));
    if (orderOf(stage) >= last)
        inst["status"] = "COMPLETED";
    stamp(inst);
}

// Lists instances by optional record type, record id and status, limited to the site that
// siteToRead returns; an empty site adds no limit.
Json listInstances(Request& req) {
    ListQuery q;
    for (const char* k : {"entityType", "entityId", "status"}) {
        const std::string v = trim(req.queryValue(k).value_or(""));
        if (!v.empty())
            q.equals[k] = v;
    }
    // Instances from before they carried a site belong to the whole clinic.
    if (const std::string site = people::siteToRead(req); !site.empty()) {
        q.equals["siteId"] = site;
        q.orBlank.insert("siteId");
    }
    Json data = Json::array();
    for (const auto& i : req.clinic().records.list("workflow-instances", q).items)
        data.push_back(i);
    return {{"data", data}};
}

// Where each kind of record is kept. A refund runs for a refund request or for the invoice it
// pays back; a request against an invoice is at the invoice's site.
struct Kept {
    // Tried in this order by siteOfRecord; the first collection holding the id wins.
    std::vector<const char*> collections;
    // The sentence of the 404 when none of the collections has the record.
    const char* missing;
};
// Types map to collections, and REFUND has two. Its refund-requests come first, so an id is looked
// up as a request before it is tried as an invoice.
const std::map<std::string, Kept>& keptIn() {
    static const std::map<std::string, Kept> m = {
        {"VISIT", {{"visits"}, "The visit was not found."}},
        {"APPOINTMENT", {{"appointments"}, "The appointment was not found."}},
        {"ADMISSION", {{"admissions"}, "The admission was not found."}},
        {"IMAGING_REQUEST", {{"radiology-orders"}, "The imaging request was not found."}},
        {"REFUND", {{"refund-requests", "invoices"}, "The refund or its invoice was not found."}},
        {"EXPENDITURE", {{"expenditures"}, "The expenditure was not found."}}};
    return m;
}

// The site of the record a workflow runs for: its own, or the caller's for a kind kept nowhere.
std::string siteOfRecord(Tx& tx, Records& records, const std::string& type, const std::string& id,
                         const Caller& caller) {
    const auto k = keptIn().find(type);
    if (k == keptIn().end())
        return caller.siteId;
    bool anywhere = false;
    for (const char* collection : k->second.collections) {
        // A collection this service does not have is passed over. If none of the type's
        // collections exists, the record cannot be checked and the caller's site is used.
        if (!records.has(collection))
            continue;
        anywhere = true;
        auto doc = records.get(tx, collection, id);
        if (!doc)
            continue;
        // For example, a refund request with an invoiceId takes the site of that invoice. If the
        // invoice is not found, the request's own siteId is used.
        if (type == "REFUND" && !isBlank(*doc, "invoiceId") && records.has("invoices"))
            if (auto inv = records.get(tx, "invoices", text(*doc, "invoiceId")); inv)
                return text(*inv, "siteId");
        return text(*doc, "siteId");
    }
    if (!anywhere)
        return caller.siteId;
    // At least one collection was searched and the id was in none, so starting a workflow for a
    // record that does not exist ends here.
    throw HttpError::notFound(k->second.missing);
}

// Starts a workflow at its first stage. The record, its site and the workflow are checked in the
// same transaction that creates the instance, and the stages are copied into it.
Json startInstance(Request& req) {
    const Json body = req.jsonObject();
    const std::string type = entityTypeOf(optionalText(body, "entityType").value_or(""));
    const std::string entity = trim(optionalText(body, "entityId").value_or(""));
    if (entity.empty())
        throw HttpError::badRequest("Say which record the workflow is for.", "MISSING_FIELDS");
    const std::string workflowId = trim(optionalText(body, "workflowId").value_or(""));
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto wf = clinic.records.get(tx, "workflows", workflowId);
        // A missing workflow and an inactive one get the same 404.
        if (!wf || wf->value("is_active", Json(false)) != Json(true))
            throw HttpError::notFound("The workflow was not found.");
        if (text(*wf, "entity_type") != type)
            throw HttpError::badRequest("This workflow is for another kind of record.",
                                        "INVALID_FIELD");
        // The instance, and every approval it asks, stays at its record's site.
        const std::string site = siteOfRecord(tx, clinic.records, type, entity, req.user());
        people::requireSiteOf(req, site, &tx);
        // Only an ACTIVE instance blocks a new start; completed ones stay as history and the
        // record may run a workflow again.
        ListQuery same;
        same.equals = {{"entityType", type}, {"entityId", entity}};
        for (const auto& i : clinic.records.list(tx, "workflow-instances", same).items)
            if (text(i, "status") == "ACTIVE")
                throw HttpError::conflict("This record already has an active workflow.",
                                          "WORKFLOW_ACTIVE");
        const auto stages = sortedStages(*wf);
        if (stages.empty())
            throw HttpError::badRequest("This workflow has no stages.", "INVALID_FIELD");
        // The lowest sort_order: stages with orders 3, 1 and 2 start at 1. The reference points
        // into stages, which must outlive the building of doc.
        const Json& first = stages.front();
        // Type and id are stored under two spellings, and both are read: the lists and the search
        // above filter on entityType and entityId, while track and the approval request use
        // entity_type and entity_id. Neither pair can be dropped alone.
        Json doc = {
            {"workflow_id", (*wf)["id"]},
            {"workflow_name", wf->value("name", Json("Workflow"))},
            {"entity_type", type},
            {"entity_id", entity},
            {"entityType", type},
            {"entityId", entity},
            {"status", "ACTIVE"},
            {"stages", Json(stages)},
            {"current_stage_id", first["id"]},
            {"current_stage_name", first.value("stage_name", Json(""))},
            {"current_stage_key", first.value("stage_key", Json(""))},
            {"pending_move", nullptr},
            {"siteId", site.empty() ? Json() : Json(site)},
            {"created_at", nowIso()},
            {"events", Json::array({event("STARTED", nullptr, first["id"], "", req.user())})}};
        stamp(doc);
        // Tracking uses the document that create returned, so it reports what was stored.
        Json made = clinic.records.create(tx, "workflow-instances", doc, &req.user());
        track(tx, made);
        return made;
    });
}

// Returns a copy or throws 404. It does not check the site; each caller does that itself with
// requireSiteOf.
Json requireInstance(Conn& c, Records& records, const std::string& id) {
    auto i = records.get(c, "workflow-instances", id);
    if (!i)
        throw HttpError::notFound("The workflow instance was not found.");
    return *i;
}

// Moves an instance along a transition, or asks approval for the move. The checks run in order:
// site, status, pending move, workflow, target stage, the caller's role and the transition. Only
// then is anything written, so a refused move leaves no trace.
Json moveInstance(Request& req) {
    const Json body = req.jsonObject();
    const std::string to = trim(optionalText(body, "toStageId").value_or(""));
    const std::string comment = optionalText(body, "comment").value_or("");
    if (to.empty())
        throw HttpError::badRequest("Choose the stage to move to.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Taken before the read, so two moves of one instance run one after the other. The second
        // sees the new stage or the pending move instead of writing over it. decide takes the same
        // lock before it changes an instance.
        tx.lock("workflow-instance:" + req.param("id"));
        Json inst = requireInstance(tx, clinic.records, req.param("id"));
        people::requireSiteOf(req, text(inst, "siteId"), &tx);
        if (text(inst, "status") != "ACTIVE")
            throw HttpError::conflict("This workflow is no longer active.", "NOT_ACTIVE");
        // At most one move waits at a time. decide sets pending_move back to null whether the
        // answer is yes or no, which frees the instance for another move.
        if (!inst["pending_move"].is_null())
            throw HttpError::conflict("A move of this workflow waits for approval.",
                                      "APPROVAL_PENDING");
        auto wf = clinic.records.get(tx, "workflows", text(inst, "workflow_id"));
        if (!wf)
            throw HttpError::conflict("The workflow of this record was deleted.",
                                      "WORKFLOW_DELETED");
        // The instance follows the workflow as it is now.
        inst["stages"] = Json(sortedStages(*wf));
        const Json* target = byId(inst["stages"], to);
        if (!target)
            throw HttpError::badRequest("The stage is not one of this workflow's.",
                                        "INVALID_FIELD");
        // Copied out, so the stage no longer depends on inst, which is changed further down.
        const Json stage = *target;
        const std::string from = text(inst, "current_stage_id");
        // The stage's allowed roles bring a record into it (and the administrators).
        const Json allowed = stage.value("allowed_roles_json", Json());
        const std::string role = req.user().role;
        // A null or empty list sets no limit. With ["NURSE"], a NURSE or an administrator passes
        // and other roles get 403. This is checked even when the move needs approval, so the
        // requester must be allowed to bring the record into the stage as well.
        if (allowed.is_array() && !allowed.empty() &&
            std::find(allowed.begin(), allowed.end(), Json(role)) == allowed.end() &&
            !groups::has(groups::administrators(), role))
            throw HttpError::forbidden("Your role may not move this record to " +
                                           text(stage, "stage_name") + ".",
                                       "STAGE_ROLE");
        std::optional<Json> transition;
        // Direction matters: a transition from A to B does not allow B to A. If two transitions
        // join the same stages the first stored one is used, and it decides whether approval is
        // asked.
        for (const auto& t : objects(*wf, "transitions"))
            if (text(t, "from_stage_id") == from && text(t, "to_stage_id") == to) {
                transition = t;
                break;
            }
        if (!transition)
            throw HttpError::conflict("No transition of this workflow leads from " +
                                          text(inst, "current_stage_name") + " to " +
                                          text(stage, "stage_name") + ".",
                                      "NO_TRANSITION");
        const bool approval = (*transition)["requires_approval"] == Json(true);
        // With approval the instance stays where it is: an approval record is created and the
        // instance only notes the waiting move. arrive runs later, in decide.
        if (approval) {
            const Caller& by = req.user();
            // The approver roles are copied from the transition, so a later edit of the transition
            // does not change who may decide this request. The requester's id and email are kept
            // for isRequester.
            Json ask = {{"entity_type", inst["entity_type"]},
                        {"entity_id", inst["entity_id"]},
                        {"status", "PENDING"},
                        {"title",
                         text(inst, "workflow_name") + ": " + text(*transition, "transition_name")},
                        {"notes", comment},
                        {"requested_by_id", by.userId},
                        {"requested_by_email", by.email},
                        {"requested_by_name", by.name},
                        {"approver_roles_json", (*transition)["approver_roles_json"]},
                        {"approved_by_email", nullptr},
                        {"decision_notes", nullptr},
                        {"instance_id", inst["id"]},
                        {"workflow_id", inst["workflow_id"]},
                        {"transition_id", (*transition)["id"]},
                        {"from_stage_id", from},
                        {"to_stage_id", to},
                        {"siteId", inst.value("siteId", Json())},
                        {"created_at", nowIso()}};
            // Created before pending_move is set, because the instance must hold the approval's
            // id. The two point at each other: the approval has instance_id, and the pending move
            // has approval_id.
            Json made = clinic.records.create(tx, "approvals", ask, &by);
            inst["pending_move"] = {{"to_stage_id", stage["id"]},
                                    {"transition_id", (*transition)["id"]},
                                    {"approval_id", made["id"]},
                                    {"comment", comment},
                                    {"requested_by", by.name}};
            inst["events"].push_back(
                event("APPROVAL_REQUESTED", inst["current_stage_id"], stage["id"], comment, by));
            stamp(inst);
        } else {
            // Recorded before arrive, since arrive overwrites current_stage_id, which is the
            // event's origin.
            inst["events"].push_back(
                event("MOVED", inst["current_stage_id"], stage["id"], comment, req.user()));
            arrive(inst, stage);
        }
        Json saved = clinic.records.replace(tx, "workflow-instances", text(inst, "id"), inst);
        if (!approval)
            track(tx, saved);
        // Added after the save, so it is part of the answer but not of the stored instance. It
        // tells the client whether the move happened or is waiting.
        saved["requiresApproval"] = approval;
        return saved;
    });
}

// ---- Approvals ----

bool mayDecide(const Caller& who, const Json& approval) {
    const Json roles = approval.value("approver_roles_json", Json());
    if (roles.is_array() && !roles.empty())
        return std::find(roles.begin(), roles.end(), Json(who.role)) != roles.end();
    return groups::has(groups::administrators(), who.role);
}

// Compares user ids when both sides have one, and then the email is not looked at. The email
// comparison serves only when an id is missing on either side, and an empty email never matches.
bool isRequester(const Caller& who, const Json& approval) {
    const std::string id = text(approval, "requested_by_id");
    if (!id.empty() && !who.userId.empty())
        return id == who.userId;
    const std::string email = text(approval, "requested_by_email");
    return !email.empty() && email == who.email;
}

// Decides the approval once; an approved move arrives at its stage in the same transaction.
Json decide(Tx& tx, Request& req, const std::string& id, bool approve, const Json& notes) {
    ClinicContext& clinic = req.clinic();
    const Caller& who = req.user();
    // Locked before the read, so of two simultaneous decisions the second reads a status that is
    // no longer PENDING and gets ALREADY_DECIDED.
    tx.lock("approval:" + id); // decided once, whichever computer decides
    auto found = clinic.records.get(tx, "approvals", id);
    if (!found)
        throw HttpError::notFound("The approval was not found.");
    Json approval = *found;
    // Decided at its record's site, or by a role that works across sites.
    people::requireSiteOf(req, text(approval, "siteId"), &tx);
    if (text(approval, "status") != "PENDING")
        throw HttpError::conflict("This approval was already decided.", "ALREADY_DECIDED");
    // Comes before the role check, so a requester who holds an approver role, or is an
    // administrator, is still refused.
    if (isRequester(who, approval))
        throw HttpError::forbidden("A request is decided by someone other than its requester.",
                                   "OWN_REQUEST");
    if (!mayDecide(who, approval))
        throw HttpError::forbidden("Your role may not decide this approval.", "NOT_APPROVER");
    approval["status"] = approve ? "APPROVED" : "REJECTED";
    approval["approved_by_email"] = who.email;
    approval["approved_by_name"] = who.name;
    approval["decision_notes"] = notes;
    approval["decided_at"] = nowIso();
    // The decision is stored whatever becomes of the instance below. If the instance was deleted
    // or no longer waits for this approval, only the approval changes.
    Json saved = clinic.records.replace(tx, "approvals", id, approval);

    // The order is approval first, then instance. moveInstance holds the instance lock and takes
    // no approval lock, so the two cannot block each other; code that needs both locks should keep
    // this order.
    tx.lock("workflow-instance:" + text(approval, "instance_id"));
    auto inst = clinic.records.get(tx, "workflow-instances", text(approval, "instance_id"));
    // Acts only if the instance still waits for this very approval, so a decision cannot carry out
    // a different pending move.
    if (inst && (*inst)["pending_move"].is_object() &&
        text((*inst)["pending_move"], "approval_id") == id) {
        Json i = *inst;
        // Copied before the field is cleared on the next line; the target stage is still needed
        // for the event and the move.
        const Json pending = i["pending_move"];
        i["pending_move"] = nullptr;
        const std::string comment = notes.is_string() ? notes.get<std::string>() : "";
        // Written before arrive, so current_stage_id still names the stage being left. A rejection
        // records the stage that was asked for, though the instance stays where it is.
        i["events"].push_back(event(approve ? "APPROVED" : "REJECTED", i["current_stage_id"],
                                    pending["to_stage_id"], comment, who));
        // Looked up in the instance's own list, refreshed when the move was asked, not in the
        // workflow as it is now.
        const Json* stage = byId(i["stages"], text(pending, "to_stage_id"));
        // A rejection only clears the pending move and updates the time. An approval moves the
        // instance only if the target is in its list and it is still ACTIVE.
        const bool moves = approve && stage && text(i, "status") == "ACTIVE";
        if (moves)
            arrive(i, *stage);
        else
            stamp(i);
        Json put = clinic.records.replace(tx, "workflow-instances", text(i, "id"), i);
        if (moves)
            track(tx, put);
    }
    return saved;
}

// Absent or empty notes become null, the same value decision_notes has before a decision.
Json notesOf(const Json& body, const std::string& key) {
    const auto n = optionalText(body, key);
    return n && !n->empty() ? Json(*n) : Json();
}

// Serves both the approve and the reject route; the route fixes the answer. The body is optional,
// so an empty request is a decision without notes.
Json decideApproval(Request& req, bool approve) {
    const Json body = req.body.empty() ? Json::object() : req.jsonObject();
    const Json notes = notesOf(body, "decisionNotes");
    return req.clinic().db.write(
        [&](Tx& tx) { return decide(tx, req, req.param("id"), approve, notes); });
}

// The instance's own route: decides the approval its pending move waits for.
Json approveMove(Request& req) {
    const Json body = req.body.empty() ? Json::object() : req.jsonObject();
    const auto a = body.find("approve");
    if (a != body.end() && !a->is_boolean() && !a->is_null())
        throw HttpError::badRequest("Say true or false for approve.", "INVALID_FIELD");
    // Approving is the default: no body, no approve field or null all approve, and only an
    // explicit false rejects.
    const bool approve = a == body.end() || a->is_null() || a->get<bool>();
    const Json notes = notesOf(body, "comment");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Read without the instance lock, only to find the approval's id. decide takes the locks
        // and checks the status again, so a decision made in between ends in ALREADY_DECIDED.
        Json inst = requireInstance(tx, clinic.records, req.param("id"));
        people::requireSiteOf(req, text(inst, "siteId"), &tx);
        if (inst["pending_move"].is_null())
            throw HttpError::conflict("No move of this workflow waits for approval.",
                                      "NO_PENDING_MOVE");
        decide(tx, req, text(inst["pending_move"], "approval_id"), approve, notes);
        // decide returns the approval, but this route answers with the instance, so it is read
        // again to show the new stage and the cleared pending move.
        return requireInstance(tx, clinic.records, req.param("id"));
    });
}

// The approvals inbox, filtered by status when one is given and by the site that siteToRead
// returns.
Json listApprovals(Request& req) {
    ListQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty())
        q.equals["status"] = status;
    const std::string site = people::siteToRead(req);
    if (!site.empty())
        q.equals["siteId"] = site;
    ClinicContext& clinic = req.clinic();
    auto items =
        clinic.db.read([&](Conn& c) { return listAll(c, clinic.records, "approvals", q); });
    // Counted before the items are moved into the answer, since the vector is not usable for this
    // afterwards.
    const std::size_t total = items.size();
    return {{"data", Json(std::move(items))}, {"total", total}};
}

// Test only: a workflow in one request. Stages without transitions are joined in their order,
// each transition asking approval when the stage it enters says requires_approval.
Json defineWorkflow(Request& req) {
    Json body = req.jsonObject();
    Json stages = Json::array();
    // Iterates over copies, so missing ids and keys can be filled in without touching body. A
    // stage without a key uses its id, which keeps the keys distinct.
    for (auto s : objects(body, "stages")) {
        if (isBlank(s, "id"))
            s["id"] = crypto::uuid();
        if (isBlank(s, "stage_key"))
            s["stage_key"] = text(s, "id");
        stages.push_back(s);
    }
    Json doc = {{"name", text(body, "name")},
                {"entity_type", entityTypeOf(text(body, "entityType"))},
                {"scope", "ORG"},
                {"is_active", body.value("isActive", Json(true))},
                {"stages", stages},
                {"created_at", nowIso()}};
    Json transitions = Json::array();
    // The presence of the key decides, not its content: an empty transitions list gives a workflow
    // without transitions, while leaving the key out joins the stages.
    if (body.contains("transitions")) {
        for (auto t : objects(body, "transitions")) {
            if (isBlank(t, "id"))
                t["id"] = crypto::uuid();
            transitions.push_back(t);
        }
    } else {
        const auto sorted = sortedStages(doc);
        // Starts at 1 because each step joins a stage to the one before it: three stages give two
        // transitions, 1 to 2 and 2 to 3. requires_approval on the first stage therefore has no
        // effect here.
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            const bool ask = sorted[i].value("requires_approval", Json(false)) == Json(true);
            transitions.push_back({{"id", crypto::uuid()},
                                   {"from_stage_id", sorted[i - 1]["id"]},
                                   {"to_stage_id", sorted[i]["id"]},
                                   {"transition_name", "To " + text(sorted[i], "stage_name")},
                                   {"requires_approval", ask},
                                   {"approver_roles_json", nullptr}});
        }
    }
    doc["transitions"] = transitions;
    return req.clinic().records.create("workflows", doc, &req.user());
}

// Connects the functions above to the service: it declares the three collections they store in and
// maps the routes to them.
class WorkflowModule : public Module {
public:
    std::string name() const override { return "workflows"; }

    void collections(Records& r) override {
        Collection workflows;
        workflows.name = "workflows";
        workflows.label = "workflow";
        // Maps filter names to document paths. "stages.id" and "transitions.id" are the paths that
        // workflowHolding searches by.
        workflows.filters = {{"entityType", "entity_type"},
                             {"stageId", "stages.id"},
                             {"transitionId", "transitions.id"}};
        workflows.newestFirst = false;
        r.declare(workflows);

        Collection instances;
        instances.name = "workflow-instances";
        instances.label = "workflow instance";
        // Uses the entityType and entityId spelling that startInstance writes beside the
        // underscored one.
        instances.filters = {
            {"entityType", "entityType"}, {"entityId", "entityId"}, {"status", "status"}};
        instances.newestFirst = false;
        r.declare(instances);

        Collection approvals;
        approvals.name = "approvals";
        approvals.label = "approval";
        approvals.filters = {{"status", "status"}, {"instanceId", "instance_id"}};
        r.declare(approvals);
    }

    // Sets who may call what. Only administrators change definitions, the visits section reads
    // them and runs instances, and the approvals section has the inbox. Finer rules, such as site,
    // stage roles and approver roles, are checked inside the handlers.
    void routes(Router& r, ServiceContext& service) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        // Records' workflows are read and run by the visit workspace's section too.
        const auto section = RouteAccess::inSection("visits");
        r.get("/api/admin/workflows", section,
              [](Request& q) { return Response(listWorkflows(q)); });
        r.post("/api/admin/workflows", admins,
               [](Request& q) { return Response(createWorkflow(q), 201); });
        r.patch("/api/admin/workflows/:id", admins,
                [](Request& q) { return Response(renameWorkflow(q)); });
        r.del("/api/admin/workflows/:id", admins,
              [](Request& q) { return Response(deleteWorkflow(q)); });
        r.patch("/api/admin/workflows/:id/toggle", admins,
                [](Request& q) { return Response(toggleWorkflow(q)); });
        r.post("/api/admin/workflows/:id/stages", admins,
               [](Request& q) { return Response(addStage(q), 201); });
        r.patch("/api/admin/workflow-stages/:id", admins,
                [](Request& q) { return Response(updateStage(q)); });
        r.del("/api/admin/workflow-stages/:id", admins,
              [](Request& q) { return Response(deleteStage(q)); });
        r.post("/api/admin/workflows/:id/transitions", admins,
               [](Request& q) { return Response(addTransition(q), 201); });
        r.patch("/api/admin/workflow-transitions/:id", admins,
                [](Request& q) { return Response(updateTransition(q)); });
        r.del("/api/admin/workflow-transitions/:id", admins,
              [](Request& q) { return Response(deleteTransition(q)); });

        r.get("/api/workflows/instances", section,
              [](Request& q) { return Response(listInstances(q)); });
        r.post("/api/workflows/instances", section,
               [](Request& q) { return Response(startInstance(q), 201); });
        r.get("/api/workflows/instances/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            Json inst = clinic.db.read(
                [&](Conn& c) { return requireInstance(c, clinic.records, q.param("id")); });
            // The site is known only from the instance, so it is checked after the read and before
            // anything is returned.
            people::requireSiteOf(q, text(inst, "siteId"));
            return Response(std::move(inst));
        });
        r.patch("/api/workflows/instances/:id/move", section,
                [](Request& q) { return Response(moveInstance(q)); });
        r.post("/api/workflows/instances/:id/approve", section,
               [](Request& q) { return Response(approveMove(q)); });

        const auto inbox = RouteAccess::inSection("approvals");
        r.get("/api/approvals", inbox, [](Request& q) { return Response(listApprovals(q)); });
        r.post("/api/approvals/:id/approve", inbox,
               [](Request& q) { return Response(decideApproval(q, true)); });
        r.post("/api/approvals/:id/reject", inbox,
               [](Request& q) { return Response(decideApproval(q, false)); });

        // The route exists only when this flag is set; otherwise it is not registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/workflows", section,
                   [](Request& q) { return Response(defineWorkflow(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::WorkflowModule)
