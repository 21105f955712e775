// The staff chat's rooms as three colleagues of one site and an administrator see them.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

// Signs four roles in to one site, then posts, reads and deletes chat messages through a single
// shared session. The slots build on each other in declaration order: the two site room messages
// of the first test are counted again in the second, so reordering them or posting earlier breaks
// the counts. room() and post() are for requests that must succeed and let an ApiException escape,
// while refused() turns that exception into a status to compare.
class TestChatService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _a, _b, _c, _admin;
    std::string _aId, _bId, _cId, _dept;

    // Returns the status of the ApiException, or 200 for any request that did not throw, whatever
    // its exact success code was. The message is written only on a refusal; otherwise the caller's
    // string keeps its old value.
    int refused(const QString& method, const QString& path, const Json& body, const QString& token,
                QString* message = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }
    // Opens the query string with "?", so whatever is added after it has to start with "&".
    QString site() const { return QStringLiteral("?siteId=") + _s.siteId; }
    // Without extra this is the site room; "&departmentId=" or "&dmWith=" selects a department
    // room or a direct conversation.
    Json room(const QString& token, const QString& extra = {}) {
        return _s.request("GET", "/api/site-chat/messages" + site() + extra, nullptr,
                          token)["data"];
    }
    // Takes the body by value because the site id is written into it, replacing any siteId the
    // caller gave.
    Json post(const QString& token, Json body) {
        body["siteId"] = _s.siteId.toStdString();
        return _s.request("POST", "/api/site-chat/messages", body, token);
    }
    // Finds the id by full name in the staff list; the first match wins and no match gives an
    // empty string. It reads with the nurse's token, so _a has to be signed in before.
    std::string idOf(const std::string& name) {
        const Json staff = _s.request("GET", "/api/site-chat/staff" + site(), nullptr, _a);
        for (const Json& m : staff["data"])
            if (m["full_name"] == name)
                return m["id"];
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _a = _s.signIn(QStringLiteral("NURSE"));
        _b = _s.signIn(QStringLiteral("DOCTOR"));
        _c = _s.signIn(QStringLiteral("RECEPTION"));
        _admin = _s.signIn(QStringLiteral("SITE_ADMIN"));
        QVERIFY2(!_a.isEmpty() && !_b.isEmpty() && !_c.isEmpty() && !_admin.isEmpty(),
                 qPrintable(_s.error()));
        _aId = idOf("Nurse Tester");
        _bId = idOf("Doctor Tester");
        _cId = idOf("Reception Tester");
        QVERIFY(!_aId.empty() && !_bId.empty() && !_cId.empty());
        // Created with the session's administrator token. The last test looks for this name and
        // code again, and the department room test needs its id.
        const Json dept = _s.request(
            "POST", "/api/departments",
            {{"name", "Maternity"}, {"code", "MAT"}, {"siteId", _s.siteId.toStdString()}},
            _s.adminToken);
        _dept = dept["id"];
    }

    void theSiteRoomTakesItsSenderFromTheToken() {
        // The body names the doctor as sender, with a false name, yet the reply must carry the
        // nurse's id, name and role. The text is trimmed at both ends and keeps its inner spaces.
        const Json sent = post(_a, {{"content", "  Ward round at ten  "},
                                    {"from_user_id", _bId},
                                    {"from_user_name", "Someone else"}});
        QCOMPARE(sent["content"], Json("Ward round at ten"));
        QCOMPARE(sent["from_user_id"], Json(_aId));
        QCOMPARE(sent["from_user_name"], Json("Nurse Tester"));
        QCOMPARE(sent["from_user_role"], Json("NURSE"));
        QVERIFY(sent["created_at"].is_string());
        post(_b, {{"content", "Noted"}});
        const Json seen = room(_c);
        // An exact count, which holds because this is the first test to write to the site room.
        QCOMPARE(seen.size(), 2u);
        QCOMPARE(seen[0]["content"], Json("Ward round at ten")); // oldest first
        QCOMPARE(seen[1]["from_user_id"], Json(_bId));
    }

    void aDepartmentRoomAndADirectConversationAreApart() {
        post(_a, {{"content", "Delivery room ready"}, {"departmentId", _dept}});
        const QString deptQuery = QStringLiteral("&departmentId=") + QString::fromStdString(_dept);
        QCOMPARE(room(_b, deptQuery).size(), 1u);
        // Still the two messages of the previous test, so the department's message has not leaked
        // into the site room.
        QCOMPARE(room(_b).size(), 2u); // the site room holds none of it
        post(_a, {{"content", "Can you see bed 4?"}, {"toUserId", _bId}});
        post(_b, {{"content", "On my way"}, {"toUserId", _aId}});
        const auto withPartner = [](const std::string& id) {
            return QStringLiteral("&dmWith=") + QString::fromStdString(id);
        };
        // One message went each way. Both partners must get the same two in the same order,
        // whichever of them asks.
        const Json forA = room(_a, withPartner(_bId));
        const Json forB = room(_b, withPartner(_aId));
        QCOMPARE(forA.size(), 2u);
        QCOMPARE(forA, forB);
        // C asking for a conversation with A or B reads only C's own with them: empty.
        QCOMPARE(room(_c, withPartner(_aId)).size(), 0u);
        QCOMPARE(room(_c, withPartner(_bId)).size(), 0u);
    }

    void refusalsSayWhyAndKeepTheRoom() {
        struct Case {
            const char* what;
            Json body;
            int status;
        };
        const std::vector<Case> cases = {
            {"blank", {{"content", "   "}}, 400},
            {"too long", {{"content", std::string(4001, 'x')}}, 400},
            {"no such department", {{"content", "hi"}, {"departmentId", "missing"}}, 404},
            {"no such person", {{"content", "hi"}, {"toUserId", "missing"}}, 404},
            {"to oneself", {{"content", "hi"}, {"toUserId", _aId}}, 400},
            {"wrong type", {{"content", 5}}, 400},
        };
        // Taken before the refusals and compared after them, so a message stored despite its error
        // would show. The accepted message is posted only after that comparison.
        const std::size_t before = room(_a).size();
        for (const Case& c : cases) {
            Json body = c.body;
            body["siteId"] = _s.siteId.toStdString();
            QCOMPARE(refused("POST", "/api/site-chat/messages", body, _a), c.status);
        }
        QCOMPARE(refused("POST", "/api/site-chat/messages",
                         {{"siteId", "another-site"}, {"content", "hi"}}, _a),
                 403);
        QCOMPARE(refused("GET", "/api/site-chat/messages?siteId=another-site", nullptr, _a), 403);
        // Leaving the site out is answered like naming a foreign one. The POST without a body also
        // gets 403 and not 400, so the site is judged before the content.
        QCOMPARE(refused("GET", "/api/site-chat/messages", nullptr, _a), 403);
        QCOMPARE(refused("POST", "/api/site-chat/messages", nullptr, _a), 403);
        QCOMPARE(room(_a).size(), before);
        QCOMPARE(
            post(_a, {{"content", std::string(4000, 'y')}})["content"].get<std::string>().size(),
            4000u);
    }

    void onlyTheAuthorOrAnAdministratorDeletes() {
        const Json mine = post(_b, {{"content", "Wrong ward, sorry"}});
        const QString path =
            "/api/site-chat/messages/" + QString::fromStdString(mine["id"].get<std::string>());
        // Receives the text of the first refusal, which must name the author as the one who may
        // delete.
        QString message;
        QCOMPARE(refused("DELETE", path, nullptr, _c, &message), 403);
        QVERIFY(message.contains(QStringLiteral("author")));
        QCOMPARE(refused("DELETE", path, nullptr, _b), 200);
        // The second delete finds nothing, which shows that the first really removed the message.
        QCOMPARE(refused("DELETE", path, nullptr, _b), 404);
        const Json other = post(_a, {{"content", "Remove me"}});
        QCOMPARE(refused("DELETE",
                         "/api/site-chat/messages/" +
                             QString::fromStdString(other["id"].get<std::string>()),
                         nullptr, _admin),
                 200);
        // A direct message is nobody else's to find.
        const Json direct = post(_a, {{"content", "Private"}, {"toUserId", _bId}});
        // The receptionist got 403 for the site room message above but gets 404 here, so the reply
        // does not reveal that a direct message exists.
        QCOMPARE(refused("DELETE",
                         "/api/site-chat/messages/" +
                             QString::fromStdString(direct["id"].get<std::string>()),
                         nullptr, _c),
                 404);
    }

    void departmentsAndStaffOfTheSiteWithoutSecrets() {
        const Json depts = _s.request("GET", "/api/site-chat/departments" + site(), nullptr, _c);
        bool found = false;
        // The flag keeps its value once set, so the department may stand anywhere among others in
        // the list.
        for (const Json& d : depts["data"])
            found = found || (d["name"] == "Maternity" && d["code"] == "MAT");
        QVERIFY(found);
        const Json staff = _s.request("GET", "/api/site-chat/staff" + site(), nullptr, _c)["data"];
        // At least the four accounts signed in at the start; the session may hold more, so the
        // number is a lower bound.
        QVERIFY(staff.size() >= 4);
        for (const Json& m : staff) {
            // Read as the receptionist: colleagues see a name and a role, but no password hash and
            // no email address.
            QVERIFY(!m.contains("passwordHash") && !m.contains("email"));
            QVERIFY(m.contains("full_name") && m.contains("role"));
        }
        QCOMPARE(refused("GET", "/api/site-chat/staff?siteId=another-site", nullptr, _c), 403);
    }
};

QTEST_GUILESS_MAIN(TestChatService)
#include "test_chat_service.moc"
