// Routes that the service's own test suites drive (a record collection, a caller echo, a
// role-limited route, stored files). Served only when VELMORA_SERVICE_TEST_ROUTES=1.
#include "module.h"

#include <cstdlib>

namespace {

// Exactly "1" turns the routes on; an unset variable, "0" or "true" leaves them off.
bool enabled() {
    const char* v = std::getenv("VELMORA_SERVICE_TEST_ROUTES");
    return v && std::string(v) == "1";
}

// The collection and the routes test the same switch, so the notes routes are not registered
// without the collection they serve. The migration does not test it.
class FixturesModule : public svc::Module {
public:
    std::string name() const override { return "fixtures"; }
    int order() const override { return 1000; }
    // Safe to run again: the tests rewind its version to see an upgrade.
    std::vector<std::string> migrations() const override {
        return {"CREATE TABLE IF NOT EXISTS fixture_marks (id TEXT PRIMARY KEY);"};
    }

    void collections(svc::Records& r) override {
        if (!enabled())
            return;
        using K = svc::FieldRule::Kind;
        // A note needs a title; priority and status may be left out. The tag filter is paired with
        // the key "tags", while the other two filters carry the same name on both sides.
        r.declare(
            {.name = "testNotes",
             .fields = {{.name = "title", .kind = K::Text, .required = true, .label = "Title"},
                        {.name = "priority", .kind = K::Integer, .label = "Priority"},
                        {.name = "status",
                         .kind = K::Text,
                         .label = "Status",
                         .oneOf = {"OPEN", "DONE"}}},
             .filters = {{"status", "status"}, {"patientId", "patientId"}, {"tag", "tags"}},
             .search = {"title", "body"},
             .label = "note"});
    }

    void routes(svc::Router& r, svc::ServiceContext&) override {
        if (!enabled())
            return;
        svc::serveCrud(
            r, "/api/test/notes", "testNotes",
            {.access = svc::RouteAccess::desktop(), .writeAccess = svc::RouteAccess::desktop()});
        // Echoes the caller as the service resolved it, which lets a suite compare it with the
        // identity it signed in with.
        r.get("/api/test/whoami", svc::RouteAccess::user(), [](svc::Request& req) {
            const auto& c = req.user();
            return svc::Response(svc::Json{{"userId", c.userId},
                                           {"role", c.role},
                                           {"name", c.name},
                                           {"siteId", c.siteId},
                                           {"organizationId", c.organizationId}});
        });
        r.get("/api/test/doctors-only", svc::RouteAccess::onlyRoles({"DOCTOR"}), [](svc::Request&) {
            return svc::Response(svc::Json{{"ok", true}});
        });
        // The request body is the file itself, not a form: its name comes from the query ("file"
        // when absent) and its type from the header. putFile runs inside a write transaction, and
        // the reply is 201 with the new id.
        r.post("/api/test/files", svc::RouteAccess::desktop(), [](svc::Request& req) {
            auto& clinic = req.clinic();
            std::string id = clinic.db.write([&](svc::Tx& tx) {
                return clinic.putFile(tx, req.queryValue("name").value_or("file"),
                                      req.header("content-type", "application/octet-stream"),
                                      req.body);
            });
            return svc::Response(svc::Json{{"id", id}}, 201);
        });
        // Sends the bytes back under the content type kept with them, so an upload can be compared
        // byte for byte. An unknown id ends as a not-found error.
        r.get("/api/test/files/:id", svc::RouteAccess::desktop(), [](svc::Request& req) {
            auto f = req.clinic().getFile(req.param("id"));
            if (!f)
                throw svc::HttpError::notFound("The file was not found.");
            return svc::Response::raw(f->bytes, f->contentType);
        });
    }
};

} // namespace

// The class is in an unnamed namespace, so it has to be registered from this same source file.
VELMORA_SERVICE_MODULE(FixturesModule)
