// The database wrapper, migrations, the key-value store, sealed secrets and the crypto
// primitives under them.
#include "core/crypto.h"
#include "core/db.h"
#include "core/module.h"
#include "core/vault.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using svc::Json;

namespace {
// A temporary directory that is deleted with all its contents when the Folder goes. Tests make it
// before the Db, so the Db is destroyed first and its file is closed by the time the directory is
// removed.
struct Folder {
    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};

// The table name is joined into the statement because SQL cannot bind an identifier, so pass
// literals only. Called from inside a write, the read sees that write's own uncommitted rows,
// which nestedWritesJoinTheOuterTransaction relies on.
std::int64_t countOf(svc::Db& db, const std::string& table) {
    return db.read(
        [&](svc::Conn& c) { return c.one("SELECT count(*) FROM " + table)->integer(0); });
}
} // namespace

// Tests that need a database open one in a Folder of their own, so no slot depends on rows,
// versions or secrets left by another.
class TestStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // migrate takes a module's whole list of steps, runs those past the stored version and returns
    // how many it ran. The list may therefore only grow at its end.
    void migrationsRunOnceInOrder() {
        Folder f;
        svc::Db db(f.path("a.db"));
        std::vector<std::string> steps = {"CREATE TABLE t (a INTEGER);",
                                          "ALTER TABLE t ADD COLUMN b TEXT;"};
        // A module that has never been migrated is at version 0, not an error.
        QCOMPARE(db.schemaVersion("mod"), 0);
        QCOMPARE(db.migrate("mod", steps), 2);
        QCOMPARE(db.migrate("mod", steps), 0);
        // With two steps already done, only this third one runs: migrate gives 1 and the version
        // becomes 3. The single row shows that the insert ran once.
        steps.push_back("INSERT INTO t (a, b) VALUES (1, 'x');");
        QCOMPARE(db.migrate("mod", steps), 1);
        QCOMPARE(db.schemaVersion("mod"), 3);
        QCOMPARE(countOf(db, "t"), 1);
    }

    // The second step's insert succeeds before its select fails on the missing table. Both the row
    // and the version must go back, leaving version 1 and an empty table, or a corrected step
    // could never be run cleanly.
    void aFailingStepChangesNothing() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("mod", {"CREATE TABLE t (a INTEGER);"});
        QVERIFY_THROWS_EXCEPTION(
            svc::DbError, db.migrate("mod", {"CREATE TABLE t (a INTEGER);",
                                             "INSERT INTO t VALUES (1); SELECT * FROM missing;"}));
        QCOMPARE(db.schemaVersion("mod"), 1);
        QCOMPARE(countOf(db, "t"), 0);
    }

    // The callback's exception undoes the insert made before it and comes out of write, so it is
    // caught here and the count is what decides.
    void aWriteThatThrowsIsRolledBack() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("m", {"CREATE TABLE t (v TEXT);"});
        try {
            db.write([](svc::Tx& tx) {
                tx.exec("INSERT INTO t VALUES (?)", {std::string("kept?")});
                throw std::runtime_error("refused");
            });
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(countOf(db, "t"), 0);
        // values go in as bound parameters, never as SQL
        std::string evil = "x'); DROP TABLE t; --";
        // The text holds a quote and a second statement. It comes back unchanged from a table that
        // still exists, which shows it was stored as a plain value.
        db.write([&](svc::Tx& tx) { tx.exec("INSERT INTO t VALUES (?)", {evil}); });
        QCOMPARE(db.read([](svc::Conn& c) { return c.one("SELECT v FROM t")->text(0); }), evil);
    }

    void nestedWritesJoinTheOuterTransaction() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("m", {"CREATE TABLE t (v INTEGER);"});
        db.write([&](svc::Tx& tx) {
            tx.exec("INSERT INTO t VALUES (1)");
            // A write started inside another on the same thread becomes part of it. Row 2 is
            // therefore visible next to the uncommitted row 1, and both are stored when the outer
            // write ends.
            db.write([](svc::Tx& inner) { inner.exec("INSERT INTO t VALUES (2)"); });
            // a read inside sees what the write has done so far
            QCOMPARE(countOf(db, "t"), 2);
        });
        QCOMPARE(countOf(db, "t"), 2);
        try {
            // The outer callback does not catch the inner exception, so it passes through both
            // writes and takes row 3 with it. The count stays at the 2 rows stored before.
            db.write([&](svc::Tx& tx) {
                tx.exec("INSERT INTO t VALUES (3)");
                db.write([](svc::Tx&) { throw std::runtime_error("inner refuses"); });
            });
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(countOf(db, "t"), 2);
    }

    // Eight threads of 50 inserts must give exactly 400 rows: a write lost to a busy database
    // would show as a lower count. An exception leaving a thread would end the whole test program.
    void concurrentWritersAllLand() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("m", {"CREATE TABLE t (n INTEGER, thread INTEGER);"});
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&db, t] {
                for (int i = 0; i < 50; ++i)
                    db.write([&](svc::Tx& tx) {
                        tx.exec("INSERT INTO t VALUES (?, ?)", {std::int64_t(i), std::int64_t(t)});
                    });
            });
        std::atomic<int> reads{0};
        // The reader runs beside the writers to show that reads go through meanwhile. What it
        // counts changes from run to run, so only its 50 finished reads are checked.
        std::thread reader([&] {
            for (int i = 0; i < 50; ++i) {
                countOf(db, "t");
                ++reads;
            }
        });
        for (auto& th : threads)
            th.join();
        reader.join();
        QCOMPARE(countOf(db, "t"), 400);
        QCOMPARE(reads.load(), 50);
    }

    // Writers that queue share one transaction and one commit: each is back only once its
    // changes are stored, and one that fails takes nothing of the others with it.
    void queuedWritersShareACommitAndFailAlone() {
        Folder f;
        svc::Db db(f.path("a.db"));
        // countChange adds to record_counts, so a test that calls it has to create that table
        // itself.
        db.migrate("m", {"CREATE TABLE t (n INTEGER, thread INTEGER);",
                         "CREATE TABLE record_counts (collection TEXT PRIMARY KEY, n INTEGER);"});
        // refused counts the failures made on purpose; unseen counts anything unexpected, either
        // another error text or a thread's row count that does not match its finished writes.
        std::atomic<int> refused{0}, unseen{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                std::int64_t mine = 0;
                for (int i = 0; i < 40; ++i) {
                    // Spreads the failures over threads and rounds, so that failing and succeeding
                    // writes land in the same shared transaction. Thread 0 fails at i = 0, 7, 14
                    // and so on, thread 1 at i = 6, 13, 20. Of the 320 writes 46 fail, which
                    // leaves 274 rows.
                    const bool fails = (i + t) % 7 == 0;
                    try {
                        db.write([&](svc::Tx& tx) {
                            tx.exec("INSERT INTO t VALUES (?, ?)",
                                    {std::int64_t(i), std::int64_t(t)});
                            // The count must follow the row: when this write fails, its change of
                            // 1 has to be dropped too, or record_counts would end above the real
                            // number of rows.
                            tx.countChange("rows", 1);
                            // Keeps the writer busy long enough for the other threads to queue
                            // behind it; without a queue no commit would be shared.
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                            if (fails)
                                throw std::runtime_error("refused");
                        });
                        ++mine;
                    } catch (const std::runtime_error& e) {
                        ++(std::string(e.what()) == "refused" ? refused : unseen);
                    }
                    // Stored by the time the write is back: another connection reads it.
                    if (db.read([&](svc::Conn& c) {
                            return c
                                .one("SELECT count(*) FROM t WHERE thread = ?", {std::int64_t(t)})
                                ->integer(0);
                        }) != mine)
                        ++unseen;
                }
            });
        for (auto& th : threads)
            th.join();
        QCOMPARE(unseen.load(), 0);
        QCOMPARE(countOf(db, "t"), 320 - refused.load());
        QCOMPARE(db.read([](svc::Conn& c) {
            return c.one("SELECT n FROM record_counts WHERE collection = 'rows'")->integer(0);
        }),
                 320 - refused.load());
        // Guards the sums above, which would also hold if no write had ever failed.
        QVERIFY(refused.load() > 0);

        // A writer that ends the shared transaction itself (as SQLite does at a full disk): the
        // one waiting for that commit is told its change was not stored.
        std::atomic<bool> firstDone{false}, secondComing{false};
        std::optional<std::string> firstError;
        // The two flags fix the order: the first writer inserts and raises firstDone, this thread
        // then raises secondComing and calls write, and the first lets go only after that.
        std::thread first([&] {
            try {
                db.write([&](svc::Tx& tx) {
                    tx.exec("INSERT INTO t VALUES (-1, -1)");
                    firstDone = true;
                    // The second writer queues meanwhile, so this one leaves the commit to it.
                    while (!secondComing)
                        std::this_thread::yield();
                    // secondComing is raised just before the second write is called, so the pause
                    // gives that call time to reach the queue.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                });
            } catch (const svc::DbError& e) {
                firstError = e.what();
            }
        });
        while (!firstDone)
            std::this_thread::yield();
        secondComing = true;
        // The second writer runs in the transaction the first left open, so its ROLLBACK removes
        // row -1 as well as its own row -2. Its own caller gets the exception it threw, while the
        // first writer gets a DbError.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.write([](svc::Tx& tx) {
            tx.exec("INSERT INTO t VALUES (-2, -2)");
            tx.script("ROLLBACK");
            throw std::runtime_error("gone");
        }));
        // firstError is a plain variable written by the other thread, so it may be read only after
        // this join.
        first.join();
        QVERIFY(firstError.has_value());
        QCOMPARE(db.read([](svc::Conn& c) {
            return c.one("SELECT count(*) FROM t WHERE n < 0")->integer(0);
        }),
                 0);
        // The store must still work after a transaction was ended under it: this one row brings
        // the total to 320 less the refused ones, plus 1.
        db.write([](svc::Tx& tx) { tx.exec("INSERT INTO t VALUES (-3, -3)"); });
        QCOMPARE(countOf(db, "t"), 321 - refused.load());
    }

    // In write-ahead mode a commit goes to the log first, and the database file grows only when
    // the log is copied into it.
    void aLongLogIsCopiedIntoTheFileAfterTheCommit() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("m", {"CREATE TABLE t (n INTEGER, pad TEXT);"});
        // Some 2,500 pages in one commit, copied into the file with no further write.
        db.write([](svc::Tx& tx) {
            for (int i = 0; i < 10000; ++i)
                tx.exec("INSERT INTO t VALUES (?, ?)", {std::int64_t(i), std::string(900, 'x')});
        });
        // The padding alone is 10,000 x 900 = 9,000,000 bytes, so the file passes this size only
        // once the rows are in it. The copy happens after write has returned, hence the wait of up
        // to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(QString::fromStdString(f.path("a.db"))).size() > 9000000,
                                 10000);
        db.write([](svc::Tx& tx) { tx.exec("DELETE FROM t WHERE n < 5000"); });
        QCOMPARE(countOf(db, "t"), 5000);
    }

    // Documents written one at a time (a 4 MB text among them) fill a small page cache only; a
    // write of many (an import's batch) raises the writer's for the writes after it, until the
    // store is next quiet. Reads go to a connection of their own with a larger one.
    void theWritersPageCacheGrowsOnlyAfterALargeWrite() {
        Folder f;
        svc::Db db(f.path("a.db"));
        db.migrate("m", {"CREATE TABLE record_counts (collection TEXT PRIMARY KEY, n INTEGER);"});
        // Asks through a write, because cache_size belongs to one connection and only a write
        // reaches the writer's.
        auto cache = [&] {
            return db.write([](svc::Tx& tx) { return tx.one("PRAGMA cache_size")->integer(0); });
        };
        // No documents are stored: the number given to countChange is what tells the store how
        // large the write was.
        auto add = [&](int documents) {
            db.write([&](svc::Tx& tx) { tx.countChange("docs", documents); });
        };
        auto readCache = [&] {
            return db.read([](svc::Conn& c) { return c.one("PRAGMA cache_size")->integer(0); });
        };
        add(1);
        // SQLite takes a negative cache_size as KiB, so -8192 is 8 MiB, -16384 is 16 MiB and
        // -65536 is 64 MiB.
        QCOMPARE(cache(), -8192);
        QCOMPARE(readCache(), -16384);
        QCOMPARE(cache(), -8192);
        add(300);
        QCOMPARE(cache(), -65536);
        // A small write after the large one must not shrink the cache again; only
        // releaseIdleMemory does so below.
        add(1);
        QCOMPARE(cache(), -65536);
        db.releaseIdleMemory();
        QCOMPARE(cache(), -8192);
        QCOMPARE(readCache(), -16384);
        QCOMPARE(db.read([](svc::Conn& c) {
            return c.one("SELECT n FROM record_counts WHERE collection = 'docs'")->integer(0);
        }),
                 302);
    }

    void valuesKeepTheirKinds() {
        Folder f;
        svc::Db db(f.path("a.db"));
        // The columns have no declared type, so SQLite stores each value as it was bound instead
        // of converting it.
        db.migrate("m", {"CREATE TABLE t (a, b, c, d, e);"});
        // The length is given because the first byte is zero: without it the string would end
        // there and be empty.
        std::string bin("\0\1\2", 3);
        db.write([&](svc::Tx& tx) {
            tx.exec("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                    {nullptr, std::int64_t(1) << 40, 2.5, std::string("text"), svc::Blob{bin}});
        });
        // The row is copied out of the read, so its values can be checked after the read has
        // ended.
        auto row = db.read([](svc::Conn& c) { return *c.one("SELECT a, b, c, d, e FROM t"); });
        QVERIFY(row.isNull(0));
        QCOMPARE(row.integer(1), std::int64_t(1) << 40);
        QCOMPARE(row.real(2), 2.5);
        QCOMPARE(row.text(3), std::string("text"));
        QCOMPARE(row.text(4), bin);
    }

    // Four threads add 1 to the same key 25 times each. update reads and writes back in one
    // transaction, so the result is exactly 100; a separate get and put would lose steps.
    void keyValueUpdatesInOneTransaction() {
        Folder f;
        svc::Db db(f.path("s.db"));
        db.migrate("core", {"CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"});
        svc::KeyValue kv(db);
        QVERIFY(!kv.get("people"));
        QCOMPARE(kv.get("people", Json::object()), Json::object());
        kv.put("people", {{"b", 1}, {"a", 2.0}});
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i)
                    kv.update("counter", [](Json& v) { v["n"] = v.value("n", 0) + 1; });
            });
        for (auto& th : threads)
            th.join();
        QCOMPARE(kv.get("counter")->value("n", 0), 100);
        // Keys keep the order they were put in, b before a, and 2.0 does not turn into 2.
        QCOMPARE(kv.get("people")->dump(), std::string(R"({"b":1,"a":2.0})"));
    }

    void secretsAreSealedAtRest() {
        Folder f;
        {
            // The inner block closes the database before its files are read as raw bytes below.
            svc::Db db(f.path("s.db"));
            db.migrate("core", {"CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB);"});
            svc::Vault vault(std::string(64, 'a'));
            svc::SecretStore store(db, vault.serviceKey());
            store.put("smtp-password", "hunter2-plain-text");
            std::string made = store.getOrCreate("token-signing");
            QCOMPARE(made.size(), std::size_t(32));
            // The second call must return the stored secret and not make a new one, or tokens
            // signed earlier would stop being valid.
            QCOMPARE(store.getOrCreate("token-signing"), made);
            QCOMPARE(*store.get("smtp-password"), std::string("hunter2-plain-text"));
            // another key cannot read them
            svc::Vault other(std::string(64, 'b'));
            svc::SecretStore wrong(db, other.serviceKey());
            // A wrong key raises an error and does not look like a missing secret, which get
            // reports as an empty result.
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, wrong.get("smtp-password"));
        }
        QFile raw(f.dir.path() + "/s.db");
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("hunter2-plain-text"));
        QFile wal(f.dir.path() + "/s.db-wal");
        // The log is normally removed when the last connection closes, so its absence is no
        // failure.
        if (wal.open(QIODevice::ReadOnly))
            QVERIFY(!wal.readAll().contains("hunter2-plain-text"));
    }

    // makeCheck gives a value that can be kept to recognise the key later. The key is 64 hex
    // digits, and the comparison is of the bytes they stand for, not of their spelling.
    void wrapKeyCheckTellsKeysApart() {
        svc::Vault a(std::string(64, 'a')), b(std::string(64, 'b'));
        std::string check = a.makeCheck();
        QVERIFY(a.check(check));
        QVERIFY(!b.check(check));
        // upper- and lower-case hex are the same key
        QVERIFY(svc::Vault(std::string(64, 'A')).check(check));
    }

    void sealAndOpen() {
        auto key = svc::crypto::randomKey();
        std::string sealed = svc::crypto::seal(key, "document bytes", "doc-1");
        QCOMPARE(*svc::crypto::open(key, sealed, "doc-1"), std::string("document bytes"));
        // The last argument is tied to the sealed bytes without being secret: what was sealed for
        // doc-1 does not open as doc-2, even with the right key.
        QVERIFY(!svc::crypto::open(key, sealed, "doc-2"));
        // One flipped bit makes the whole text unreadable. open answers with an empty result, not
        // an exception, here and for input too short to be a sealed text.
        sealed[sealed.size() / 2] ^= 1;
        QVERIFY(!svc::crypto::open(key, sealed, "doc-1"));
        QVERIFY(!svc::crypto::open(svc::crypto::randomKey(), "short"));
    }

    void passwordHashes() {
        std::string h = svc::crypto::hashPassword("correct horse");
        QVERIFY(h.rfind("$argon2id$", 0) == 0);
        QVERIFY(svc::crypto::verifyPassword(h, "correct horse"));
        QVERIFY(!svc::crypto::verifyPassword(h, "correct horsf"));
        // An empty stored hash matches no password and does not throw.
        QVERIFY(!svc::crypto::verifyPassword("", "x"));
        QVERIFY(h != svc::crypto::hashPassword("correct horse")); // salted
    }

    void jwtSignAndVerify() {
        const std::string secret = "0123456789abcdef0123456789abcdef";
        // The time is passed in, so expiry is tested without waiting: the token ends at 1700000060
        // and is tried at 1700000061.
        long long now = 1700000000;
        std::string t = svc::signJwtWith(secret, {{"sub", "u1"}, {"exp", now + 60}});
        auto ok = svc::verifyJwtWith(secret, t, now);
        QVERIFY(std::holds_alternative<Json>(ok));
        QCOMPARE(std::get<Json>(ok).value("sub", ""), std::string("u1"));
        auto late = svc::verifyJwtWith(secret, t, now + 61);
        QCOMPARE(std::get<svc::JwtError>(late).code, std::string("TOKEN_EXPIRED"));
        QVERIFY(std::holds_alternative<svc::JwtError>(svc::verifyJwtWith("other", t, now)));
        std::string noExp = svc::signJwtWith(secret, {{"sub", "u1"}});
        // A correct signature is not enough: a token without an expiry is refused, since it would
        // otherwise be valid for ever.
        QVERIFY(std::holds_alternative<svc::JwtError>(svc::verifyJwtWith(secret, noExp, now)));
        QVERIFY(std::holds_alternative<svc::JwtError>(svc::verifyJwtWith(secret, t + "x", now)));
        QVERIFY(std::holds_alternative<svc::JwtError>(svc::verifyJwtWith(secret, "a.b", now)));
    }

    // A vault reads a token's signature once, yet every request has its times, the restore's
    // cut-off and the signing secret checked again.
    void aKnownTokenIsCheckedAgainOnEveryUse() {
        Folder f;
        svc::Db db(f.path("s.db"));
        db.migrate("core", {"CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB);"});
        svc::Vault vault(std::string(64, 'a'));
        svc::SecretStore store(db, vault.serviceKey());
        // The signing secret lives in the store, and the store needs the vault's service key, so
        // the order is vault, store, then attach.
        vault.attach(&store);
        // Gives the error code, or an empty string when the token is accepted.
        const auto refusal = [&](const std::string& token) {
            auto v = vault.verifyJwt(token);
            return std::holds_alternative<svc::JwtError>(v) ? std::get<svc::JwtError>(v).code
                                                            : std::string();
        };
        const std::string token = vault.signJwt({{"sub", "u1"}}, 3600);
        QCOMPARE(refusal(token), std::string());
        QCOMPARE(std::get<Json>(vault.verifyJwt(token)).value("sub", ""), std::string("u1"));
        std::string tampered = token;
        // The change is made a little before the end because the last base64url character can hold
        // unused bits, and changing only those would leave the signature as it was. The choice of
        // A or B makes sure the character differs.
        tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
        QCOMPARE(refusal(tampered), std::string("TOKEN_INVALID"));
        QCOMPARE(refusal(token), std::string());

        // Its expiry, read again each time.
        const long long exp = svc::nowEpochMs() / 1000 + 2;
        // The exp in the claims decides here, not the lifetime of 0: the token is accepted now and
        // refused about two seconds later.
        const std::string brief = vault.signJwt({{"sub", "u2"}, {"exp", exp}}, 0);
        QCOMPARE(refusal(brief), std::string());
        // The test waits for the clock to reach exp itself, as a token is already expired in that
        // second.
        QTRY_VERIFY_WITH_TIMEOUT(svc::nowEpochMs() / 1000 >= exp, 5000);
        QCOMPARE(refusal(brief), std::string("TOKEN_EXPIRED"));

        // Records restored from a backup: tokens signed before are refused.
        vault.refuseTokensBefore(svc::nowEpochMs() + 1000);
        QCOMPARE(refusal(token), std::string("TOKEN_EXPIRED"));
        vault.refuseTokensBefore(0);
        // The same token is accepted again once the cut-off is gone, so a refusal is not
        // remembered against it.
        QCOMPARE(refusal(token), std::string());

        // Another signing secret: what the old one signed is refused.
        store.put("token-signing", std::string(32, 'z'));
        QCOMPARE(refusal(token), std::string("TOKEN_INVALID"));
        // Signing uses the replaced secret at once, without attaching the store again.
        QCOMPARE(refusal(vault.signJwt({{"sub", "u1"}}, 3600)), std::string());
    }

    void encodings() {
        QCOMPARE(svc::crypto::toHex("\x01\xab"), std::string("01ab"));
        QCOMPARE(*svc::crypto::fromHex("01ab"), std::string("\x01\xab"));
        QVERIFY(!svc::crypto::fromHex("0g"));
        // 40 is not a multiple of 3, so ordinary base64 would end in padding; the check below
        // shows that this form leaves it out.
        std::string bytes = svc::crypto::randomBytes(40);
        QCOMPARE(*svc::crypto::fromBase64url(svc::crypto::base64url(bytes)), bytes);
        QVERIFY(svc::crypto::base64url(bytes).find_first_of("+/=") == std::string::npos);
        std::string u = svc::crypto::uuid();
        QCOMPARE(u.size(), std::size_t(36));
        // Position 14 follows eight digits, a dash, four digits and a dash, and holds the version
        // digit: 4 for a random UUID.
        QCOMPARE(u[14], '4');
        QVERIFY(svc::crypto::equal("abc", "abc"));
        QVERIFY(!svc::crypto::equal("abc", "abd"));
        QVERIFY(!svc::crypto::equal("abc", "abcd"));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
