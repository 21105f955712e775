// The staff chat of a site: one room for the site, one per department of it, and direct
// conversations between two people. The token decides who writes, which site and which
// conversation; a body never does.
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/staff/staff_departments.h"

#include <algorithm>

namespace svc {
namespace {

// A room is never created or stored on its own. It is just the key in a message's room field, so
// reading an unused room gives an empty list.
constexpr const char* kMessages = "site-chat-messages";
constexpr std::size_t kRoomSize = 500; // a room shows its newest messages
constexpr std::size_t kMaxContent = 4000;

// The caller's site, which every chat request must name; 403 for another or none.
std::string ownSite(Request& req, const std::string& named) {
    const std::string mine = req.user().siteId;
    // This must come before the comparison: a request that names no site gives an empty string,
    // which would equal the empty site of an account without one and let it through.
    if (mine.empty())
        throw HttpError::forbidden("Your account is not tied to a site, so chat is unavailable.");
    if (trim(named) != mine)
        throw HttpError::forbidden("You can only use the chat of your own site.");
    return mine;
}

// A department without a siteId is shared and passes for any site. One that belongs to another
// site gets the same 404 as an unknown id, so the answer does not reveal that it exists.
Json requireDepartment(Conn& c, Records& records, const std::string& id, const std::string& site) {
    auto d = records.get(c, "departments", id);
    const std::string at = d ? text(*d, "siteId") : std::string();
    if (!d || (!at.empty() && at != site))
        throw HttpError::notFound("The department was not found at this site.");
    return *d;
}

// A deleted account counts as absent, so roomOf answers it and an unknown id with the same 404.
std::optional<people::User> activeUser(Conn& c, const std::string& id) {
    auto u = people::byId(c, id);
    if (!u || u->deleted)
        return std::nullopt;
    return u;
}

// A conversation's key holds its two people in one order, so both read the same room.
std::string directRoom(const std::string& a, const std::string& b) {
    // With the ids u2 and u7 both people get dm:u2|u7. The order is that of strings, so u10 comes
    // before u9, which does no harm because it only has to be the same for both. Messages are
    // stored under this key, so changing its form would cut off existing conversations.
    return "dm:" + std::min(a, b) + "|" + std::max(a, b);
}

// A message as the panel reads it: created_at beside the store's createdAt, no room key.
Json shaped(Json m) {
    // The message was passed by value, so the stored one keeps its room key.
    m.erase("room");
    m["created_at"] = m.value("createdAt", Json());
    return m;
}

// The room a request names: the site's, a department's, or the caller's conversation.
std::string roomOf(Conn& c, Request& req, const std::string& site, const std::string& department,
                   const std::string& partner) {
    // A department wins when both are named. That can happen when reading, since send refuses the
    // pair earlier. The prefixes keep equal ids apart: department 5 is dept:5 and site 5 is
    // site:5.
    if (!department.empty()) {
        requireDepartment(c, req.clinic().records, department, site);
        return "dept:" + department;
    }
    if (!partner.empty()) {
        if (!activeUser(c, partner))
            throw HttpError::notFound("That member of staff was not found.");
        // One half of the key is the caller's id from the token, so naming a partner can open no
        // conversation between two other people.
        return directRoom(req.user().userId, partner);
    }
    return "site:" + site;
}

Json messages(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = ownSite(req, req.queryValue("siteId").value_or(""));
    const std::string department = trim(req.queryValue("departmentId").value_or(""));
    const std::string partner = trim(req.queryValue("dmWith").value_or(""));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        q.equals["room"] = roomOf(c, req, site, department, partner);
        // The cut to kRoomSize is made while the newest come first, and the order is turned
        // afterwards. In a room of 620 messages the 120 oldest are left out; turning first would
        // need the whole room.
        std::vector<Json> items = listFirst(c, clinic.records, kMessages, q, kRoomSize);
        std::reverse(items.begin(), items.end()); // the latest, oldest first
        Json data = Json::array();
        for (auto& m : items)
            data.push_back(shaped(std::move(m)));
        return Json{{"data", std::move(data)}};
    });
}

// Checks that need nothing but the request run first. The room is resolved inside the write, so
// the department or partner is looked up in the same transaction that stores the message.
Json send(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string site = ownSite(req, optionalText(body, "siteId").value_or(""));
    const std::string content = trim(optionalText(body, "content").value_or(""));
    if (content.empty())
        throw HttpError::badRequest("Write a message first.", "MISSING_FIELDS");
    // The length is taken after trimming, so outer blanks do not count, and exactly 4,000
    // characters still pass.
    if (charLength(content) > kMaxContent)
        throw HttpError::badRequest("A message holds at most 4,000 characters.", "TOO_LONG");
    const std::string department = trim(optionalText(body, "departmentId").value_or(""));
    const std::string partner = trim(optionalText(body, "toUserId").value_or(""));
    if (!department.empty() && !partner.empty())
        throw HttpError::badRequest("A message goes to a department or to one person, not both.",
                                    "INVALID_FIELD");
    // Otherwise directRoom would build a room such as dm:u2|u2, with one person on both sides.
    if (partner == req.user().userId)
        throw HttpError::badRequest("Choose someone else to write to.", "INVALID_FIELD");
    const Caller& me = req.user();
    return clinic.db.write([&](Tx& tx) {
        // The sender's name and role are copied as they are now, so the panel needs no lookup and
        // a later change of role leaves old messages as they were. The siteId is stored for direct
        // messages too, because removeMessage compares it.
        Json doc = {{"room", roomOf(tx, req, site, department, partner)},
                    {"siteId", site},
                    {"departmentId", department.empty() ? Json() : Json(department)},
                    {"to_user_id", partner.empty() ? Json() : Json(partner)},
                    {"from_user_id", me.userId},
                    {"from_user_name", me.name},
                    {"from_user_role", me.role},
                    {"content", content}};
        return shaped(clinic.records.create(tx, kMessages, std::move(doc), &me));
    });
}

Json removeMessage(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto m = clinic.records.get(tx, kMessages, req.param("id"));
        // Another site's message is no message here, and a conversation is only its two people's.
        const std::string room = m ? text(*m, "room") : std::string();
        const bool mine = m && text(*m, "from_user_id") == req.user().userId;
        // Searching backwards from position 0 tests whether the key starts with dm:. Messages of
        // the site and its departments are visible to everyone at the site, but an administrator
        // outside a conversation gets the 404 as well.
        const bool visible =
            m && text(*m, "siteId") == req.user().siteId &&
            (room.rfind("dm:", 0) != 0 || mine || text(*m, "to_user_id") == req.user().userId);
        if (!visible)
            throw HttpError::notFound("The message was not found.");
        // This comes after the visibility test, so a 403 goes only to someone who may see the
        // message, such as the recipient of a direct one.
        if (!mine && !groups::has(groups::administrators(), req.user().role))
            throw HttpError::forbidden("Only its author or an administrator deletes a message.");
        clinic.records.remove(tx, kMessages, req.param("id"));
        return Json{{"deleted", true}};
    });
}

Json departments(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = ownSite(req, req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        Json data = Json::array();
        for (auto& d : clinic.records.list(c, "departments", q).items) {
            const std::string at = text(d, "siteId");
            // The same rule as in requireDepartment: a department without a site is offered
            // everywhere. The two must agree, or the panel would list rooms that roomOf refuses.
            if (!at.empty() && at != site)
                continue;
            data.push_back({{"id", d.value("id", Json())},
                            {"name", d.value("name", Json())},
                            {"code", d.value("code", Json())}});
        }
        return Json{{"data", std::move(data)}};
    });
}

// The site's active staff with the name of their first department; no secrets.
Json staff(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = ownSite(req, req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        const std::map<std::string, std::string> departmentOf = staff::firstDepartments(c);
        Json data = Json::array();
        for (const auto& u : people::all(c)) {
            if (u.deleted || !u.isActive || u.siteId != site)
                continue;
            Json row = {{"id", u.id}, {"full_name", u.fullName}, {"role", u.role}};
            auto d = departmentOf.find(u.id);
            // The department key is left out when the person has none or its record is gone, and
            // is null when the record has no name.
            if (d != departmentOf.end())
                if (auto dep = clinic.records.get(c, "departments", d->second))
                    row["department"] = dep->value("name", Json());
            data.push_back(std::move(row));
        }
        return Json{{"data", std::move(data)}};
    });
}

class ChatModule : public Module {
public:
    std::string name() const override { return "staff-tools-chat"; }

    void collections(Records& r) override {
        Collection m;
        m.name = kMessages;
        m.label = "message";
        m.filters = {{"room", "room"}};
        r.declare(m);
    }

    void routes(Router& r, ServiceContext&) override {
        // Access here asks for no role. The site, visibility and author checks sit in the
        // handlers, so a new route has to make them itself.
        const auto anyone = RouteAccess::user();
        r.get("/api/site-chat/messages", anyone, [](Request& q) { return Response(messages(q)); });
        r.post("/api/site-chat/messages", anyone,
               [](Request& q) { return Response(send(q), 201); });
        r.del("/api/site-chat/messages/:id", anyone,
              [](Request& q) { return Response(removeMessage(q)); });
        r.get("/api/site-chat/departments", anyone,
              [](Request& q) { return Response(departments(q)); });
        r.get("/api/site-chat/staff", anyone, [](Request& q) { return Response(staff(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ChatModule)
