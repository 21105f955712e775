/*
 * Fills a running service with a demonstration clinic, purely by sending it the requests its staff
 * would send, plus some test routes for records that come from elsewhere. seedDemoClinic() runs
 * the steps of one Seeder in a fixed order, and later steps reuse what earlier ones left: sign-in
 * tokens, patients, visits, invoices, stock items and admissions. Much of that is found by its
 * position in a list, so the order of the tables matters as well. A refused request becomes a line
 * in the refusals and a null result, and the seeding goes on.
 */
#include "demo_clinic.h"

#include "service_session.h"

#include "kit/network_kit.h"

#include <QDate>
#include <QDateTime>

namespace {

// Converts to UTC before formatting, so the text carries the moment and not the local clock
// reading: 08:00 on a computer three hours ahead of UTC is written as 05:00:00.000Z.
std::string iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Gives a calendar date without a time, counted from the local date: day(0) is today, day(-1)
// yesterday and day(14) two weeks ahead. Fields that name a moment need iso() or today() instead.
std::string day(int offset) {
    return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString();
}

// Today at the local hour and minute, as the service stores times.
std::string today(int hour, int minute = 0) {
    // The hour is read as local time and iso() then shifts it to UTC. The result may lie ahead or
    // behind: today(14) is still to come when the seeding runs at 09:00 and past when it runs at
    // 16:00.
    return iso(QDateTime(QDate::currentDate(), QTime(hour, minute)));
}

// A time already past whenever the gallery runs (a time of day may still be ahead of it).
std::string hoursAgo(int hours) {
    // Counts elapsed seconds back from now, so hoursAgo(3) is 10800 seconds ago and may fall on
    // yesterday's date when the seeding runs shortly after midnight.
    return iso(QDateTime::currentDateTime().addSecs(-3600 * hours));
}

// A money figure as the service gives it (a number, or text of one); 0 when missing.
double amountOf(const Json& record, const char* key) {
    // A refused request arrives here as null. Both checks are needed before the lookup below,
    // because operator[] on a const value may not be used with a key that is missing.
    if (!record.is_object() || !record.contains(key))
        return 0;
    const Json& v = record[key];
    if (v.is_number())
        return v.get<double>();
    return v.is_string() ? QString::fromStdString(v.get<std::string>()).toDouble() : 0;
}

// Reads an id from whatever a request returned. Null, a missing id and an id that is not text all
// give an empty string, which is how the steps below test whether a request was accepted.
std::string idOf(const Json& record) {
    // Without this check value() would throw on the null that a refused request leaves behind.
    if (!record.is_object())
        return {};
    // value() returns a temporary, and binding it to a const reference keeps it alive until the
    // function ends.
    const Json& id = record.value("id", Json());
    return id.is_string() ? id.get<std::string>() : std::string();
}

// The clinic's staff as each signs in; a step goes on after a refusal, which is noted.
class Seeder {
public:
    // Keeps references to the session and to the result, so both have to outlive the Seeder. The
    // site id is copied here once, which means the session must already know its site when the
    // Seeder is made.
    Seeder(ServiceSession& session, DemoClinic& demo)
        : s(session), demo(demo), site(session.siteId.toStdString()) {}

    ServiceSession& s;
    DemoClinic& demo;
    const std::string site;
    // These are sign-in tokens, not names or ids. people() fills them, and a role whose sign-in
    // failed is left with an empty token. A step passes one of them along to act as that member of
    // staff.
    QString doctor, nurse, lab, pharmacist, cashier, accountant, radiologist;

    // The one way from the steps to the service, apart from file uploads, which go through the API
    // object and catch their own refusals. A refusal is noted with its method, path and message,
    // as in "POST /api/visits: ...". Only ApiException is caught here, so a JSON error or another
    // exception still stops the seeding.
    Json call(const char* method, const std::string& path, const Json& body = nullptr,
              const QString& token = {}) {
        try {
            return s.request(QString::fromLatin1(method), QString::fromStdString(path), body,
                             token);
        } catch (const ApiException& e) {
            demo.refusals << QStringLiteral("%1 %2: %3")
                                 .arg(QLatin1String(method), QString::fromStdString(path),
                                      e.message);
            // Null stands for a refused request. idOf() and amountOf() accept it, while value()
            // throws on it, and so does a key lookup on a const Json. That is why callers test
            // idOf() or is_object() before they read further.
            return Json();
        }
    }
    Json post(const std::string& path, const Json& body, const QString& token = {}) {
        return call("POST", path, body, token);
    }
    Json patch(const std::string& path, const Json& body, const QString& token = {}) {
        return call("PATCH", path, body, token);
    }

    // A member of staff of the role under a person's name, signed in.
    QString staff(const char* role, const char* email, const char* fullName) {
        const QString token = s.signIn(QString::fromLatin1(role), QString::fromLatin1(email));
        // An empty token means that the sign-in failed. It is noted with the session's error text
        // and returned as empty, so the member that receives it stays empty too.
        if (token.isEmpty()) {
            demo.refusals
                << QStringLiteral("sign-in of %1: %2").arg(QLatin1String(role), s.error());
            return {};
        }
        // Sent with the new token, since the path addresses whoever is signed in. The name
        // therefore lands on this account and not on the administrator's.
        call("PATCH", "/api/me", {{"fullName", fullName}}, token);
        // The map has the role as its key, so it is no place to look for two people of one role. A
        // caller who needs both must keep the returned tokens, as compliance() does with its two
        // platform administrators.
        demo.staff.insert(QString::fromLatin1(role), token);
        return token;
    }

    void people();
    void providers();
    void patients();
    void stock();
    void outpatients();
    void cashDesk();
    void cover();
    void wards();
    void theatre();
    void homeVisits();
    void operations();
    // This step and those from workflows() on are defined after the unnamed namespace has closed.
    // That is allowed because the global scope encloses it, and the class stays private to this
    // source file.
    void shifts();
    void staffTools();
    void workflows();
    void network();
    void partners();
    void platform();
    void compliance();

private:
    Json visit(int patient, const char* type, const char* complaint);
    void move(const Json& visit, const QStringList& through);
    void triage(const Json& visit, const Json& vitals, const char* notes);
    Json invoice(const Json& visit, const char* description, double price);
    void pay(const Json& invoice, double amount, const char* method = "CASH");
    Json labOrder(const Json& visit, const Json& tests, const char* urgency = "ROUTINE");
    void labResults(const Json& order, const Json& results, const char* notes);
    Json prescribe(const Json& visit, int item, int qty, const char* dosage, const char* frequency,
                   const char* duration);
    // The stock items in the order of the table in stock(), where prescribe() finds them by
    // position: 0 amoxicillin, 1 paracetamol, 2 artemether/lumefantrine, 3 rehydration salts, 4
    // ceftriaxone, 5 metformin. Reordering that table changes what the patients are prescribed.
    Json _items = Json::array();
    // Filled by invoice() and read by cashDesk(), which walks it in the order of the visit ids. A
    // second invoice for the same visit would replace the first one here, though both would stay
    // in demo.invoices.
    QMap<std::string, Json> _invoiceOf; // visit id to its consultation invoice
};

// Has to run before the steps that act as staff, since they pass these tokens with their requests:
// stock() already records a breakage as the pharmacist, and outpatients() needs the nurse, doctor,
// laboratory, pharmacist, cashier and radiologist.
void Seeder::people() {
    doctor = staff("DOCTOR", "sarah.namuli@demo.clinic", "Sarah Namuli");
    nurse = staff("NURSE", "peter.ssali@demo.clinic", "Peter Ssali");
    lab = staff("LAB_TECHNICIAN", "ruth.akello@demo.clinic", "Ruth Akello");
    pharmacist = staff("PHARMACIST", "moses.kato@demo.clinic", "Moses Kato");
    cashier = staff("CASHIER", "janet.auma@demo.clinic", "Janet Auma");
    accountant = staff("ACCOUNTANT", "david.opio@demo.clinic", "David Opio");
    radiologist = staff("RADIOLOGIST", "irene.nabirye@demo.clinic", "Irene Nabirye");
}

void Seeder::providers() {
    // Made first and kept in the result, because the providers below, the visits, the shifts and a
    // referral all name this department by its id. The second department is not kept, as no later
    // step refers to it.
    demo.department = post("/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
    post("/api/departments", {{"name", "Maternity"}, {"code", "MAT"}});
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        const char* type;
    } list[] = {{"Dr. Sarah Namuli", "DOCTOR"}, {"Nurse Peter Ssali", "NURSE"}};
    // The table's order fixes the positions in demo.providers: 0 is the doctor and 1 the nurse.
    // The appointments in outpatients() choose their provider by these numbers.
    for (const auto& p : list) {
        Json provider = post("/api/admin/providers", {{"displayName", p.name},
                                                      {"providerType", p.type},
                                                      {"departmentId", demo.department["id"]},
                                                      {"siteId", site}});
        const std::string base = "/api/admin/providers/" + idOf(provider);
        // Six of the seven weekdays get working hours. From 08:00 to 17:00 is nine hours, which
        // has room for eighteen slots of thirty minutes.
        for (int d = 1; d <= 6; ++d)
            post(base + "/schedules", {{"dayOfWeek", d},
                                       {"startTime", "08:00"},
                                       {"endTime", "17:00"},
                                       {"slotMinutes", 30}});
        // Comes after the schedules: the request carries nothing but a span of dates, here the
        // next fourteen days, so the working hours have to be on record by then.
        post(base + "/generate-slots",
             {{"startDate", iso(now)}, {"endDate", iso(now.addDays(14))}});
        demo.providers.push_back(provider);
    }
}

void Seeder::patients() {
    // Later steps pick patients by position in this table: 0 is the showcase, 5 the emergency, 7
    // the chest pain. A person added in the middle would move the others' records to the wrong
    // people. The last position matters as well, since network() checks in whoever is at the back.
    // The child at position 3 has no phone, so the key is left out rather than sent empty.
    const Json list[] = {
        {{"firstName", "Amina"},
         {"lastName", "Nakato"},
         {"sex", "F"},
         {"dob", "1988-07-04"},
         {"phone", "0772 000 001"},
         {"email", "amina.nakato@example.org"},
         {"allergies", "Penicillin"}},
        {{"firstName", "Brian"},
         {"lastName", "Okello"},
         {"sex", "M"},
         {"dob", "1975-02-11"},
         {"phone", "0701 222 333"}},
        {{"firstName", "Grace"},
         {"lastName", "Achieng"},
         {"sex", "F"},
         {"dob", "1995-10-30"},
         {"phone", "0755 123 456"}},
        {{"firstName", "Joseph"}, {"lastName", "Mugisha"}, {"sex", "M"}, {"dob", "2016-05-21"}},
        {{"firstName", "Esther"},
         {"lastName", "Wanjiru"},
         {"sex", "F"},
         {"dob", "1962-12-01"},
         {"phone", "0788 999 000"}},
        {{"firstName", "Samuel"},
         {"lastName", "Tumusiime"},
         {"sex", "M"},
         {"dob", "1983-03-17"},
         {"phone", "0712 345 678"}},
        {{"firstName", "Florence"},
         {"lastName", "Nambi"},
         {"sex", "F"},
         {"dob", "1999-08-09"},
         {"phone", "0774 456 789"}},
        {{"firstName", "Isaac"},
         {"lastName", "Ouma"},
         {"sex", "M"},
         {"dob", "1958-11-23"},
         {"phone", "0703 111 222"}},
        {{"firstName", "Ruth"},
         {"lastName", "Nalwoga"},
         {"sex", "F"},
         {"dob", "1991-01-14"},
         {"phone", "0758 765 432"}},
        {{"firstName", "Daniel"},
         {"lastName", "Kiggundu"},
         {"sex", "M"},
         {"dob", "2004-06-02"},
         {"phone", "0785 222 111"}},
        {{"firstName", "Harriet"},
         {"lastName", "Atim"},
         {"sex", "F"},
         {"dob", "1970-04-28"},
         {"phone", "0776 333 444"}},
        {{"firstName", "Patrick"},
         {"lastName", "Mukasa"},
         {"sex", "M"},
         {"dob", "1966-09-12"},
         {"phone", "0700 888 777"}},
    };
    // The answer is stored even when it is null after a refusal, so that every later person keeps
    // the position they have in the table.
    for (const Json& person : list)
        demo.patients.push_back(post("/api/patients", person));
}

// ---- Stock ----

void Seeder::stock() {
    // The figures put some items under their reorder level and leave others above it. Gloves hold
    // 3 against a level of 5, ceftriaxone 18 against 30 and rehydration salts 30 against 50, while
    // amoxicillin holds 640 against 100. Of that amoxicillin, 40 capsules expire in 21 days, so
    // stock that is plentiful has a batch about to run out as well.
    const struct {
        const char* name;
        const char* sku;
        const char* type;
        const char* unit;
        double price;
        int reorder;
        // Batches: number, quantity, days to expiry.
        struct {
            // The array has room for two batches. An item with one batch fills the second place
            // with an empty number and a quantity of 0, and the loop below takes that 0 as "no
            // batch".
            const char* batch;
            int qty;
            // Counted from the day of seeding, so that the same batches are close to expiry
            // whenever the clinic is made.
            int expires;
        } batches[2];
    } list[] = {
        {"Amoxicillin 500 mg capsules",
         "AMX-500",
         "DRUG",
         "capsule",
         500,
         100,
         {{"AMX-2401", 40, 21}, {"AMX-2407", 600, 420}}},
        {"Paracetamol 500 mg tablets",
         "PCM-500",
         "DRUG",
         "tablet",
         100,
         200,
         {{"PCM-2402", 1200, 300}, {"", 0, 0}}},
        {"Artemether/Lumefantrine 20/120 mg",
         "ALU-24",
         "DRUG",
         "tablet",
         350,
         120,
         {{"ALU-2312", 48, 12}, {"ALU-2405", 360, 510}}},
        {"Oral rehydration salts sachet",
         "ORS-1",
         "DRUG",
         "sachet",
         800,
         50,
         {{"ORS-2311", 30, 45}, {"", 0, 0}}},
        {"Ceftriaxone 1 g injection",
         "CTX-1G",
         "DRUG",
         "vial",
         6000,
         30,
         {{"CTX-2403", 18, 160}, {"", 0, 0}}},
        {"Metformin 500 mg tablets",
         "MET-500",
         "DRUG",
         "tablet",
         150,
         150,
         {{"MET-2404", 90, 75}, {"MET-2409", 400, 600}}},
        {"Examination gloves (box of 100)",
         "GLV-M",
         "LAB_SUPPLY",
         "box",
         25000,
         5,
         {{"GLV-2402", 3, 240}, {"", 0, 0}}},
        {"Malaria RDT kit",
         "RDT-25",
         "LAB_SUPPLY",
         "kit",
         45000,
         4,
         {{"RDT-2311", 6, 28}, {"", 0, 0}}},
    };
    for (const auto& i : list) {
        // The cost price is set to six tenths of the selling price, so a capsule sold at 500 costs
        // 300 and each item shows a margin.
        Json item = post("/api/items", {{"name", i.name},
                                        {"sku", i.sku},
                                        {"itemType", i.type},
                                        {"unit", i.unit},
                                        {"sellingPrice", i.price},
                                        {"costPrice", i.price * 0.6},
                                        {"reorderLevel", i.reorder}});
        // Added whether or not the item was accepted, which keeps the positions that prescribe()
        // relies on equal to those in the table.
        _items.push_back(item);
        // Amoxicillin leads to two stock entries and paracetamol to one, since the filler batch
        // with quantity 0 is skipped. The entries need the id of the item just made, so they
        // cannot be sent before it.
        for (const auto& b : i.batches)
            if (b.qty > 0)
                post("/api/inventory", {{"itemId", item["id"]},
                                        {"batchNo", b.batch},
                                        {"qtyOnHand", b.qty},
                                        {"expiryDate", day(b.expires)},
                                        {"siteId", site}});
    }
    // The morning's issues and a breakage, as the pharmacy records them.
    if (_items.size() > 1 && !idOf(_items[1]).empty())
        post("/api/stock-movements",
             {{"itemId", _items[1]["id"]},
              {"type", "ADJUSTMENT_MINUS"},
              {"qty", 20},
              {"reason", "Damaged in transit"},
              {"siteId", site}},
             pharmacist);
}

// ---- Outpatients: visits in each status of the day ----

Json Seeder::visit(int patient, const char* type, const char* complaint) {
    // The patient is a position in demo.patients and not an id, and it is not checked, so callers
    // must stay within 0 to 11. The department comes from providers(), which therefore has to run
    // earlier. The visit starts in the status the service gives it; move() takes it further.
    return post("/api/visits", {{"patientId", demo.patients[patient]["id"]},
                                {"visitType", type},
                                {"siteId", site},
                                {"departmentId", demo.department["id"]},
                                {"chiefComplaint", complaint}});
}

// Sends one request per status, in the order given. A refusal does not stop the walk: it is noted
// and the next status is still tried, so one wrong status in a list usually shows up as several
// refusals. An empty list leaves the visit where it is.
void Seeder::move(const Json& v, const QStringList& through) {
    for (const QString& status : through)
        patch("/api/visits/" + idOf(v) + "/status", {{"status", status.toStdString()}});
}

void Seeder::triage(const Json& v, const Json& vitals, const char* notes) {
    // Recorded with the nurse's token whoever created the visit. The measurements travel as text
    // inside one object, so a caller may leave out those that were not taken, as the queue in
    // outpatients() does with height and oxygen saturation.
    post("/api/visits/" + idOf(v) + "/triage", {{"vitalsJson", vitals}, {"notes", notes}}, nurse);
}

Json Seeder::invoice(const Json& v, const char* description, double price) {
    // Patient and visit are taken from the visit record itself, so the invoice cannot be made out
    // to a different patient than the one seen. The record passed in must be an object, because
    // value() throws on null.
    Json inv = post("/api/invoices", {{"patientId", v.value("patientId", Json())},
                                      {"visitId", v.value("id", Json())}});
    // The line is added by a second request, because its path contains the id of the new invoice.
    // The record kept below was returned before that line existed, so its amounts are out of date;
    // code that needs a balance fetches the invoice again, as cashDesk() does.
    post("/api/invoices/" + idOf(inv) + "/items",
         {{"description", description}, {"unitPrice", price}, {"quantity", 1}});
    demo.invoices.push_back(inv);
    // Lets cashDesk() find the invoice by its visit, which is how it leaves the showcase patient's
    // bill alone.
    _invoiceOf[idOf(v)] = inv;
    return inv;
}

void Seeder::pay(const Json& inv, double amount, const char* method) {
    // Sent as the cashier. The amount is a plain number and may be less than what is owed, which
    // is how one visit below ends up partly paid.
    post("/api/invoices/" + idOf(inv) + "/payments", {{"amount", amount}, {"method", method}},
         cashier);
}

// Ordered as the doctor, with the tests as an array of names and prices. One order can hold
// several tests, so a visit that needs tests at different stages, as the diabetes patient does,
// gets two orders.
Json Seeder::labOrder(const Json& v, const Json& tests, const char* urgency) {
    return post("/api/visits/" + idOf(v) + "/lab-orders",
                {{"testsJson", tests}, {"urgency", urgency}}, doctor);
}

void Seeder::labResults(const Json& order, const Json& results, const char* notes) {
    const std::string base = "/api/lab-orders/" + idOf(order);
    // The sample is marked as collected before the results are entered, both with the laboratory's
    // token. The two requests follow the order of work in the laboratory and must not be swapped.
    patch(base + "/status", {{"status", "SAMPLE_COLLECTED"}}, lab);
    post(base + "/results", {{"resultJson", results}, {"additionalNotes", notes}}, lab);
}

Json Seeder::prescribe(const Json& v, int item, int qty, const char* dosage, const char* frequency,
                       const char* duration) {
    // The position is compared with the number of items, and one past the end gives an empty
    // object. The prescription is then sent with an empty drug name and null for the item and its
    // price, instead of reading outside the array.
    const Json it = item < static_cast<int>(_items.size()) ? _items[static_cast<std::size_t>(item)]
                                                           : Json::object();
    // Name and price are copied from the stock item, so the prescription agrees with the shelf:
    // six sachets of rehydration salts carry the unit price of 800 set in stock(). The inventory
    // id ties the line to the item itself.
    return post("/api/prescription-items",
                {{"visitId", v.value("id", Json())},
                 {"drugName", it.value("name", Json(""))},
                 {"inventoryItemId", it.value("id", Json())},
                 {"quantity", qty},
                 {"unitPrice", it.value("sellingPrice", Json())},
                 {"dosage", dosage},
                 {"frequency", frequency},
                 {"duration", duration}},
                doctor);
}

void Seeder::outpatients() {
    // Prices are given as text here, while invoice lines use numbers. The same two tests are
    // answered one for one by the results further down.
    const Json fbc = Json::array({{{"name", "Full Blood Count"}, {"price", "15000"}},
                                  {{"name", "Malaria RDT"}, {"price", "5000"}}});

    // The showcase's earlier visit, three months back (dated as an imported visit is).
    Json before = visit(0, "OPD", "Cough for a week");
    // The visit is brought to the consultation before the diagnosis is recorded, and closed only
    // after it, as a real visit would go.
    move(before, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    post("/api/visits/" + idOf(before) + "/diagnoses",
         {{"description", "Acute bronchitis"}, {"icdCode", "J20.9"}}, doctor);
    move(before, {"WAITING_BILLING", "CLOSED"});
    const std::string earlier = iso(QDateTime::currentDateTime().addMonths(-3));
    // The dates are moved last, once the visit is closed, because they replace the times the
    // service set during the steps above. Both are set to the same moment. Three months back from
    // 31 May gives the last day of February, since addMonths() shortens to a date that exists.
    call("PATCH", "/api/test/visits/" + idOf(before),
         {{"createdAt", earlier}, {"closedAt", earlier}});

    // The showcase: in consultation, with every record a consultation makes.
    Json amina = visit(0, "OPD", "Fever and headache for three days");
    // Kept as text for later steps: cashDesk() skips this visit's bill and operations() attaches a
    // physiotherapy referral to it.
    demo.showcaseVisitId = QString::fromStdString(idOf(amina));
    // The walk is split in two so that the measurements are recorded while the visit is in triage,
    // before it goes on to the doctor.
    move(amina, {"WAITING_NURSE", "IN_TRIAGE"});
    triage(amina,
           {{"temperature", "38.6"},
            {"pulse", "104"},
            {"respiratoryRate", "20"},
            {"systolic", "118"},
            {"diastolic", "76"},
            {"spo2", "97"},
            {"weight", "64"},
            {"height", "165"}},
           "Febrile, alert, drinking well.");
    move(amina, {"WAITING_DOCTOR", "IN_CONSULT"});
    // The shared beginning of the paths for the records made in this consultation.
    const std::string a = "/api/visits/" + idOf(amina);
    post(a + "/diagnoses", {{"description", "Plasmodium falciparum malaria"}, {"icdCode", "B50.9"}},
         doctor);
    post(a + "/diagnoses", {{"description", "Dehydration, mild"}, {"icdCode", "E86"}}, doctor);
    post(a + "/clinical-notes",
         {{"noteType", "CONSULT"},
          {"content", "Three days of fever, chills and headache. No vomiting."},
          {"assessment", "Uncomplicated malaria with mild dehydration."},
          {"plan", "Artemether/Lumefantrine for three days, ORS, review in 48 hours."}},
         doctor);
    // Uses another route than the clinical note above. The visit carries two separate records of
    // the same findings, one in the list of notes and one as the doctor's note of the visit.
    post(a + "/doctor-note",
         {{"complaints", "Fever, chills and headache for three days"},
          {"assessment", "Uncomplicated malaria"},
          {"plan", "Artemether/Lumefantrine, oral fluids, review in 48 hours"}},
         doctor);
    // Left unpaid here and in cashDesk(), so the showcase visit is still in consultation with its
    // fee open.
    invoice(amina, "Consultation", 20000);
    Json order = labOrder(amina, fbc);
    // The results name the same two tests as the order. The blood count is a panel, so its values
    // sit in a parameters array, each with its own flag: white cells at 12.5 lie above 4.0-11.0
    // and are HIGH, haemoglobin at 10.8 lies below 12.0-16.0 and is LOW, and platelets at 162 fall
    // inside 150-400 and are NORMAL. The malaria test is a single result and needs no parameters.
    labResults(
        order,
        Json::array({{{"testName", "Full Blood Count"},
                      {"isPanel", true},
                      {"parameters", Json::array({{{"name", "WBC"},
                                                   {"result", "12.5"},
                                                   {"unit", "x10^9/L"},
                                                   {"referenceRange", "4.0-11.0"},
                                                   {"flag", "HIGH"}},
                                                  {{"name", "Haemoglobin"},
                                                   {"result", "10.8"},
                                                   {"unit", "g/dL"},
                                                   {"referenceRange", "12.0-16.0"},
                                                   {"flag", "LOW"}},
                                                  {{"name", "Platelets"},
                                                   {"result", "162"},
                                                   {"unit", "x10^9/L"},
                                                   {"referenceRange", "150-400"},
                                                   {"flag", "NORMAL"}}})}},
                     {{"testName", "Malaria RDT"}, {"result", "POSITIVE"}, {"flag", "HIGH"}}}),
        "P. falciparum seen on film.");
    post(a + "/radiology-orders",
         {{"studyType", "Chest X-ray"},
          {"bodyPart", "Chest PA"},
          {"priority", "ROUTINE"},
          {"clinicalInfo", "Cough, exclude pneumonia"}},
         doctor);
    // The number of tablets follows from the dose: 4 tablets, twice a day, for 3 days makes 24.
    // The first number is the position in _items.
    prescribe(amina, 2, 24, "4 tablets", "Twice daily", "3 days");
    prescribe(amina, 3, 6, "1 sachet", "After each loose stool", "2 days");
    // The dose is written in grams and the stock is in 500 mg tablets, so 1 g is two tablets;
    // three times a day for three days makes 18.
    prescribe(amina, 1, 18, "1 g", "Three times daily", "3 days");

    // Waiting at each step of the day.
    const struct {
        int patient;
        const char* type;
        const char* complaint;
        // The statuses to walk through, separated by spaces. The visit stops at the last one, and
        // an empty text leaves it in its first status, so the five rows spread the patients over
        // the waiting lists.
        const char* through;
    } queue[] = {
        {3, "OPD", "Cough and runny nose", ""},
        {4, "OPD", "Review of blood pressure", "WAITING_NURSE"},
        {5, "EMERGENCY", "Cut on the left hand", "WAITING_NURSE IN_TRIAGE"},
        {6, "OPD", "Lower abdominal pain", "WAITING_NURSE IN_TRIAGE WAITING_DOCTOR"},
        {9, "OPD", "Sports injury, right knee", "WAITING_NURSE IN_TRIAGE WAITING_DOCTOR"},
    };
    for (const auto& q : queue) {
        Json v = visit(q.patient, q.type, q.complaint);
        // SkipEmptyParts is needed for the empty text: a plain split would give a list with one
        // empty entry, and move() would then send an empty status.
        const QStringList steps =
            QString::fromLatin1(q.through).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        move(v, steps);
        // Measurements are added to the visits that got as far as the doctor's queue. The
        // emergency patient stops in triage and has none yet.
        if (steps.contains(QStringLiteral("WAITING_DOCTOR")))
            triage(v,
                   {{"temperature", "36.9"},
                    {"pulse", "82"},
                    {"systolic", "132"},
                    {"diastolic", "84"},
                    {"weight", "71"}},
                   "Stable.");
        // The emergency at position 5 is billed 35000, the others 20000. The difference carries
        // through to cashDesk(), which settles balances of up to 20000 and so leaves this one
        // open.
        invoice(v, "Consultation", q.patient == 5 ? 35000 : 20000);
        demo.visits.push_back(v);
    }

    // Lab requested: samples waiting in the laboratory.
    Json brian = visit(1, "OPD", "Frequent urination and thirst");
    // Brought to the consultation first, since a diagnosis and two laboratory orders are recorded
    // before the visit moves on to waiting for its tests.
    move(brian, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    post("/api/visits/" + idOf(brian) + "/diagnoses",
         {{"description", "Type 2 diabetes mellitus"}, {"icdCode", "E11.9"}}, doctor);
    Json waiting = labOrder(brian,
                            Json::array({{{"name", "Fasting Blood Sugar"}, {"price", "8000"}},
                                         {{"name", "HbA1c"}, {"price", "35000"}}}),
                            "URGENT");
    // The urgent order has its sample taken but no results, and the next order is left as it was
    // requested. The laboratory then has work at two different stages from one patient.
    patch("/api/lab-orders/" + idOf(waiting) + "/status", {{"status", "SAMPLE_COLLECTED"}}, lab);
    labOrder(brian, Json::array({{{"name", "Urinalysis"}, {"price", "6000"}}}));
    move(brian, {"LAB_REQUESTED"});
    invoice(brian, "Consultation", 20000);
    // Position 5 is metformin: one 500 mg tablet twice a day for 30 days makes 60.
    prescribe(brian, 5, 60, "500 mg", "Twice daily", "30 days");

    // Waiting for billing: prescriptions billed, one paid and dispensed, one waiting.
    Json grace = visit(2, "OPD", "Painful urination");
    move(grace, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    post("/api/visits/" + idOf(grace) + "/diagnoses",
         {{"description", "Urinary tract infection"}, {"icdCode", "N39.0"}}, doctor);
    Json uti = labOrder(grace, Json::array({{{"name", "Urinalysis"}, {"price", "6000"}}}));
    // Both steps of the laboratory are done at once here, so the result is on record before the
    // drug is prescribed and billed.
    labResults(uti,
               Json::array({{{"testName", "Urinalysis"},
                             {"result", "Nitrites positive, leucocytes ++"},
                             {"flag", "ABNORMAL"}}}),
               "");
    Json gInv = invoice(grace, "Consultation", 20000);
    // Position 0 is amoxicillin: one capsule three times a day for five days makes 15. The
    // dispensation further down hands out the same 15.
    Json rx = prescribe(grace, 0, 15, "500 mg", "Three times daily", "5 days");
    // Billed by the pharmacist, using the id of the prescription line. The answer names the
    // invoice that the drugs were charged to, and the payment below depends on it.
    Json billed = post("/api/prescription-items/" + idOf(rx) + "/bill", Json::object(), pharmacist);
    move(grace, {"WAITING_BILLING"});
    pay(gInv, 20000);
    // A refused bill is null, and value() would throw on it, so the type is tested first. The
    // invoice id must also be text before it can be put into a path.
    if (billed.is_object() && billed.value("invoiceId", Json()).is_string()) {
        // Fetched after the consultation has been paid, so the balance is what is still owed on
        // that invoice, whichever invoice the drugs were put on. Fifteen capsules at 500 would add
        // 7500.
        Json drugs = call("GET", "/api/invoices/" + billed["invoiceId"].get<std::string>());
        // A balance of 0 is not paid, which avoids sending a payment of nothing. The amount is
        // read as a number or as text by amountOf().
        if (amountOf(drugs, "balance") > 0)
            pay(drugs, amountOf(drugs, "balance"), "MOMO_MANUAL");
    }
    const Json amoxicillin = _items.empty() ? Json::object() : _items[0];
    // Comes last, after prescribing, billing and payment, and is sent as the pharmacist. The
    // drug's name goes under two keys with the same value, and the item's id links the hand-out to
    // the stock.
    post("/api/visits/" + idOf(grace) + "/dispensations",
         {{"items", Json::array({{{"name", amoxicillin.value("name", Json(""))},
                                  {"itemName", amoxicillin.value("name", Json(""))},
                                  {"itemId", amoxicillin.value("id", Json())},
                                  {"qty", 15}}})}},
         pharmacist);

    // Seen, treated and closed this morning.
    Json esther = visit(10, "OPD", "Joint pains");
    move(esther, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    post("/api/visits/" + idOf(esther) + "/diagnoses",
         {{"description", "Osteoarthritis of the knee"}, {"icdCode", "M17.9"}}, doctor);
    // The fee is billed and paid in full before the visit is closed, so cashDesk() later finds no
    // balance on it and passes it by.
    Json eInv = invoice(esther, "Consultation", 20000);
    Json erx = prescribe(esther, 1, 30, "1 g", "Three times daily", "10 days");
    post("/api/prescription-items/" + idOf(erx) + "/bill", Json::object(), pharmacist);
    pay(eInv, 20000);
    // Closing is left until the prescription has been billed and the fee paid, so that nothing has
    // to be added to a closed visit.
    move(esther, {"WAITING_BILLING", "CLOSED"});

    Json patrick = visit(11, "OPD", "Headache");
    move(patrick, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    // Billed 40000 and paid 15000, which leaves 25000 owing. cashDesk() does not touch it, both
    // because something has been paid already and because the rest is above its limit, so the
    // clinic keeps one partly paid bill.
    Json pInv = invoice(patrick, "Consultation", 40000);
    pay(pInv, 15000);

    // Puts the showcase at the front although the queue was stored before it. Position 0 is then
    // the showcase and position 1 the first patient of the queue, and workflows() starts its two
    // visits from exactly these places.
    demo.visits.insert(demo.visits.begin(), amina);
    for (const Json& v : {brian, grace, esther, patrick})
        demo.visits.push_back(v);

    // Imaging: one requested, one reported.
    Json isaac = visit(7, "OPD", "Chest pain on exertion");
    move(isaac, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
    Json xray = post("/api/visits/" + idOf(isaac) + "/radiology-orders",
                     {{"studyType", "Chest X-ray"},
                      {"bodyPart", "Chest PA"},
                      {"priority", "URGENT"},
                      {"clinicalInfo", "Exertional chest pain, smoker"}},
                     doctor);
    const std::string req = "/api/imaging/requests/" + idOf(xray);
    // The radiologist marks the study as done and then writes the report. The path uses the id of
    // the order the doctor placed, so the order and the imaging request are one record seen
    // through two routes.
    patch(req + "/status", {{"status", "DONE"}}, radiologist);
    post(
        req + "/report",
        {{"reportText", "Heart size normal. Lung fields clear. No effusion."}, {"critical", false}},
        radiologist);
    // This second order has no body part and gets no report, so it stays in the list of requested
    // studies next to the reported one.
    post("/api/visits/" + idOf(isaac) + "/radiology-orders",
         {{"studyType", "Abdominal Ultrasound"},
          {"bodyPart", nullptr},
          {"priority", "ROUTINE"},
          {"clinicalInfo", "Epigastric pain"}},
         doctor);
    invoice(isaac, "Consultation", 20000);
    demo.visits.push_back(isaac);

    // Appointments: later today and tomorrow.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        int patient;
        int provider;
        // Minutes from now, not a time of day: 90 is an hour and a half ahead and 24 * 60 is the
        // same time tomorrow. When the seeding runs at 23:00, the first booking falls at 00:30 on
        // the next day.
        int minutes;
        const char* type;
    } bookings[] = {{3, 0, 90, "IN_PERSON"},
                    {4, 1, 150, "IN_PERSON"},
                    {8, 0, 210, "IN_PERSON"},
                    {2, 0, 24 * 60, "VIDEO"}};
    // Patient and provider are positions in the lists made earlier, so providers() and patients()
    // must have run. Minutes are multiplied by 60 because addSecs() counts seconds.
    for (const auto& b : bookings)
        demo.appointments.push_back(
            post("/api/appointments", {{"patientId", demo.patients[b.patient]["id"]},
                                       {"providerId", demo.providers[b.provider]["id"]},
                                       {"siteId", site},
                                       {"scheduledFor", iso(now.addSecs(b.minutes * 60))},
                                       {"appointmentType", b.type},
                                       {"notes", "Review"}}));
}

// ---- The cash desk: a shift with payments and a refund ----

void Seeder::cashDesk() {
    // Opened before the payments below, so that the cashier takes them during a shift. The
    // payments made in outpatients() came earlier and so precede it.
    Json shift = post("/api/finance/shifts/open", {{"openingFloatAmount", "50000"}}, cashier);
    // Payments of the day taken at the desk during the shift.
    for (auto at = _invoiceOf.cbegin(); at != _invoiceOf.cend(); ++at) {
        const Json& inv = at.value();
        if (at.key() == demo.showcaseVisitId.toStdString())
            continue; // still with the doctor
        // Fetched again because the stored record dates from before the invoice line and any
        // payment were added; its own amounts would be wrong.
        const Json stored = call("GET", "/api/invoices/" + idOf(inv));
        const double balance = amountOf(stored, "balance");
        const double paid = amountOf(stored, "amountPaid");
        // Pays a bill in full when nothing has been paid on it and it is no larger than 20000. The
        // 35000 emergency and the partly paid 40000 bill stay open, and settled bills have a
        // balance of 0. A balance of 20000 is above 15000 and goes by MOMO_MANUAL, while one of
        // 15000 or less would be taken in cash.
        if (balance > 0 && paid == 0 && balance <= 20000)
            pay(inv, balance, balance > 15000 ? "MOMO_MANUAL" : "CASH");
    }
    // Money going out and coming in besides the bills: 12000 spent and 5000 earned in cash, a net
    // 7000 out of the drawer that opened with 50000.
    post("/api/finance/expenditure",
         {{"type", "EXPENDITURE"},
          {"method", "CASH"},
          {"amount", "12000"},
          {"category", "Transport"},
          {"description", "Sample courier to the referral laboratory"},
          {"reference", ""},
          {"givenTo", "Boda rider"}},
         cashier);
    post("/api/finance/other-income",
         {{"type", "OTHER_INCOME"},
          {"method", "CASH"},
          {"amount", "5000"},
          {"category", "Medical forms"},
          {"description", "Two medical examination forms"},
          {"reference", ""}},
         cashier);
    // A consultation paid twice: half refunded, approved and paid out.
    Json seen = visit(9, "OPD", "Follow-up of knee sprain");
    // Stored like the other invoices, but after the loop above has finished, so it is paid here
    // and not by that loop.
    Json twice = invoice(seen, "Review", 20000);
    pay(twice, 20000);
    // The visit goes from its first status to closed in one walk, since nothing has to be recorded
    // along the way. The fee has already been paid at this point.
    move(seen, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT", "WAITING_BILLING",
                "CLOSED"});
    Json refund =
        post("/api/finance/refunds",
             {{"invoiceId", twice["id"]}, {"amount", "10000"}, {"reason", "Paid twice"}}, cashier);
    // Without an id the two paths below would address no refund, so a refused request ends the
    // matter here with its one note.
    if (!idOf(refund).empty()) {
        // The approval is given by the accountant and the payout made by the cashier who asked for
        // it. Approval has to come first, since the payout is of an approved refund.
        patch("/api/finance/refunds/" + idOf(refund) + "/approve", Json::object(), accountant);
        patch("/api/finance/refunds/" + idOf(refund) + "/pay", {{"method", "CASH"}}, cashier);
    }
    (void)shift;
}

// ---- Cover: a scheme, its members and a claim ----

void Seeder::cover() {
    // Kept for its id, which the members, the payers and the claim all refer to. The second scheme
    // has neither members nor claims.
    Json scheme = post("/api/schemes", {{"name", "National Health Insurance"}});
    post("/api/schemes", {{"name", "Staff Medical Cover"}});
    // The member number is made from the position, so patients 1 and 7 become NHI-4101 and
    // NHI-4107 and cannot collide.
    for (int p : {1, 7})
        post("/api/patients/" + idOf(demo.patients[p]) + "/schemes",
             {{"schemeId", scheme["id"]}, {"memberNumber", "NHI-" + std::to_string(4100 + p)}});
    Json claimed = Json::array();
    // These visits are made without visit() and invoice(), so they enter neither demo.visits nor
    // demo.invoices. The positions that workflows() relies on in those lists are not changed by
    // them.
    for (int p : {1, 7}) {
        Json v =
            post("/api/visits",
                 {{"patientId", demo.patients[p]["id"]}, {"visitType", "OPD"}, {"siteId", site}});
        Json inv = post("/api/invoices", {{"visitId", v["id"]}});
        post("/api/invoices/" + idOf(inv) + "/items",
             {{"description", "Specialist review"}, {"unitPrice", 45000}, {"quantity", 1}});
        // The scheme is asked for 45000, which is the whole of the one line at 45000, so no part
        // is left for the patient. If the price above changes, this portion has to change with it.
        call("PUT", "/api/invoices/" + idOf(inv) + "/payers",
             {{"payers", Json::array({{{"payerType", "SCHEME"},
                                       {"schemeId", scheme["id"]},
                                       {"portionAmount", 45000}}})}});
        // The line and the payer are in place before the visit is walked to its end, and the claim
        // is made only when both visits have been closed.
        move(v, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT", "WAITING_BILLING",
                 "CLOSED"});
        claimed.push_back(inv["id"]);
    }
    // Both invoices were collected, but only the first is put into the claim. The second stays as
    // an invoice that the scheme owes and that nobody has claimed yet.
    Json claim =
        post("/api/claims/batch",
             {{"schemeId", scheme["id"]}, {"invoiceIds", Json::array({claimed[0]})}}, cashier);
    // The batch is made and then sent on as a separate step, so the clinic has a claim that is
    // waiting for the scheme's answer.
    patch("/api/claims/" + idOf(claim) + "/status", {{"status", "SUBMITTED"}}, cashier);
}

// ---- Wards: admissions with doses, notes and fluids ----

void Seeder::wards() {
    const struct {
        const char* name;
        const char* type;
        const char* rate;
        int beds;
    } list[] = {{"Female Medical Ward", "GENERAL", "50000", 6},
                {"Male Medical Ward", "GENERAL", "50000", 6},
                {"Maternity Ward", "MATERNITY", "60000", 4},
                {"Private Wing", "PRIVATE", "150000", 2}};
    // Collects each ward with its beds in the order of the table, so that the stays below can name
    // them by position: made[1]["beds"][1] is the second bed of the second ward.
    Json made = Json::array();
    for (const auto& w : list) {
        Json ward = post("/api/wards", {{"name", w.name},
                                        {"wardType", w.type},
                                        {"dailyRate", w.rate},
                                        {"siteId", site},
                                        {"totalBeds", w.beds}});
        Json beds = Json::array();
        // The number is the first letter of the ward's name and a count from 1: F1 to F6, M1 to
        // M6, M1 to M4 and P1 to P2. The two wards with an M share some numbers, and the ward id
        // in the request tells them apart.
        for (int i = 1; i <= w.beds; ++i)
            beds.push_back(
                post("/api/beds",
                     {{"wardId", ward["id"]},
                      {"bedNumber",
                       QStringLiteral("%1%2").arg(QLatin1Char(w.name[0])).arg(i).toStdString()},
                      {"status", "AVAILABLE"}}));
        made.push_back({{"ward", ward}, {"beds", beds}});
    }
    // Position 5 is the sixth bed, F6. The size is checked first, because the ward's number of
    // beds comes from the table and may be made smaller. None of the stays below uses this bed.
    if (made[0]["beds"].size() > 5)
        patch("/api/beds/" + idOf(made[0]["beds"][5]), {{"status", "MAINTENANCE"}});

    // Patient, ward and bed are positions. Patient 8 goes to F1, patient 7 to M2 and patient 6 to
    // M1 of the maternity ward, so each lies in a ward that fits their sex and no two share a bed.
    const struct {
        int patient;
        int ward;
        int bed;
        const char* diagnosis;
    } stays[] = {{8, 0, 0, "Severe malaria"},
                 {7, 1, 1, "Community-acquired pneumonia"},
                 {6, 2, 0, "Pre-eclampsia"}};
    for (const auto& st : stays) {
        Json v = visit(st.patient, "OPD", st.diagnosis);
        // The visit is brought to the consultation before the admission, which carries the visit's
        // id and so joins the stay to it.
        move(v, {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR", "IN_CONSULT"});
        Json adm = post("/api/admissions",
                        {{"patientId", demo.patients[st.patient]["id"]},
                         {"siteId", site},
                         {"wardId", made[st.ward]["ward"]["id"]},
                         {"bedId", made[st.ward]["beds"][st.bed]["id"]},
                         {"diagnosis", st.diagnosis},
                         {"visitId", v["id"]}},
                        doctor);
        // The records below put the admission's id into their paths and bodies. When the admission
        // was refused they are skipped, and the loop goes on with the next patient.
        if (idOf(adm).empty())
            continue;
        // Holds accepted admissions only, so it may be shorter than the three stays. Steps that
        // read it limit themselves to its size.
        demo.admissions.push_back(adm);
        const std::string aid = idOf(adm);
        post("/api/visits/" + idOf(v) + "/clinical-notes",
             {{"noteType", "PROGRESS"},
              {"content", "Reviewed on the morning round. Comfortable, taking orally."},
              {"assessment", "Improving"},
              {"plan", "Continue IV antibiotics, repeat bloods tomorrow."}},
             doctor);
        post("/api/nursing-notes",
             {{"admissionId", aid},
              {"noteType", "OBSERVATION"},
              {"content", "Slept well. Observations stable overnight."}},
             nurse);
        post("/api/nursing-notes",
             {{"admissionId", aid},
              {"noteType", "MEDICATION"},
              {"content", "Morning doses given, no reaction."}},
             nurse);
        // The doctor schedules the dose and the nurse then marks it as given, two requests by two
        // people. The 14:00 and 20:00 doses below are scheduled and left alone, so the chart has
        // one dose done and two open.
        Json given = post("/api/medication-administrations",
                          {{"admissionId", aid},
                           {"medicationName", "Ceftriaxone"},
                           {"dosage", "1 g"},
                           {"route", "IV"},
                           {"scheduledTime", today(8)}},
                          doctor);
        patch("/api/medication-administrations/" + idOf(given), {{"status", "GIVEN"}}, nurse);
        post("/api/medication-administrations",
             {{"admissionId", aid},
              {"medicationName", "Paracetamol"},
              {"dosage", "1 g"},
              {"route", "ORAL"},
              {"scheduledTime", today(14)}},
             doctor);
        post("/api/medication-administrations",
             {{"admissionId", aid},
              {"medicationName", "Ceftriaxone"},
              {"dosage", "1 g"},
              {"route", "IV"},
              {"scheduledTime", today(20)}},
             doctor);
        // In and out are separate entries: 1500 ml taken and 900 ml passed leave a positive
        // balance of 600 ml.
        for (const auto& [type, ml] : {std::pair{"INTAKE", 1500}, std::pair{"OUTPUT", 900}})
            post("/api/fluid-balance",
                 {{"admissionId", aid}, {"entryType", type}, {"volumeMl", ml}}, nurse);
        post("/api/nursing-care-plans",
             {{"admissionId", aid},
              {"problem", "Risk of dehydration"},
              {"goal", "Balanced intake and output"},
              {"interventions", "Encourage oral fluids; chart intake and output"}},
             nurse);
        // The blood test and the X-ray are ordered and not answered, so the laboratory and the
        // imaging list also have requests from the wards.
        labOrder(v, Json::array({{{"name", "Full Blood Count"}, {"price", "15000"}}}));
        post("/api/visits/" + idOf(v) + "/radiology-orders",
             {{"studyType", "Chest X-ray"},
              {"bodyPart", "Chest PA"},
              {"priority", "URGENT"},
              {"clinicalInfo", "Follow-up on the ward"}},
             doctor);
        // Position 4 is ceftriaxone in vials of 1 g, so one dose a day for three days takes 3
        // vials.
        prescribe(v, 4, 3, "1 g", "Once daily", "3 days");
        prescribe(v, 1, 12, "1 g", "Three times daily", "4 days");
        // From here the path uses the admission's id, not the visit's as for the orders above. The
        // two ids belong to different records and cannot replace each other.
        post("/api/inpatients/" + aid + "/preauthorisations",
             {{"insurerName", "National Health Insurance"}, {"notes", "Five nights"}});
        post("/api/inpatients/" + aid + "/charges",
             {{"chargeType", "PROCEDURE"},
              {"description", "IV cannulation"},
              {"qty", 1},
              {"unitPrice", 10000}},
             doctor);
    }
}

// ---- Theatre ----

void Seeder::theatre() {
    Json room = post("/api/theatre/theatres", {{"name", "Main Theatre"}, {"siteId", site}});
    Json minor = post("/api/theatre/theatres", {{"name", "Minor Theatre"}, {"siteId", site}});
    Json hernia = post(
        "/api/theatre/procedures",
        {{"name", "Inguinal hernia repair"}, {"standardDurationMinutes", 90}, {"siteId", site}});
    Json section =
        post("/api/theatre/procedures",
             {{"name", "Caesarean section"}, {"standardDurationMinutes", 60}, {"siteId", site}});
    Json suture =
        post("/api/theatre/procedures",
             {{"name", "Wound debridement"}, {"standardDurationMinutes", 30}, {"siteId", site}});
    const struct {
        int patient;
        // Held by reference, so the rows point to the variables above and copy nothing. Those
        // variables must stay alive as long as the table, which they do within this function.
        const Json& procedure;
        const Json& theatre;
        int hour;
        // Statuses to walk through, separated by spaces as in the outpatient queue. The 08:00
        // operation is completed, the 11:00 one is in progress, and the two in the afternoon stay
        // as booked, whatever the real time is.
        const char* moves;
    } list[] = {{11, hernia, room, 8, "IN_PROGRESS COMPLETED"},
                {6, section, room, 11, "IN_PROGRESS"},
                {5, suture, minor, 14, ""},
                {1, hernia, room, 16, ""}};
    for (const auto& b : list) {
        Json booking =
            post("/api/theatre/bookings", {{"patientId", demo.patients[b.patient]["id"]},
                                           {"procedureId", b.procedure.value("id", Json())},
                                           {"theatreId", b.theatre.value("id", Json())},
                                           {"scheduledFor", today(b.hour)},
                                           {"notes", "Consent signed"},
                                           {"siteId", site}});
        // The loop runs over the list that split() returns, which lives until the loop ends. Rows
        // with an empty text give no entries and so send no status.
        for (const QString& m :
             QString::fromLatin1(b.moves).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            patch("/api/theatre/bookings/" + idOf(booking) + "/status",
                  {{"status", m.toStdString()}});
    }
}

// ---- Home visits: the patients' requests and the visits they became ----

void Seeder::homeVisits() {
    // Home care is switched on before the first request for it is made, with a named reviewer and
    // a reason as part of the same request.
    post("/api/specialty/enable", {{"specialty", "HOME_CARE"},
                                   {"enabled", true},
                                   {"reviewerName", "Dr. Sarah Namuli"},
                                   {"reason", "Home care started this month"}});
    const struct {
        const char* service;
        int patient;
        const char* locality;
        int inDays;
        const char* reason;
    } list[] = {{"WOUND_CARE", 4, "Ntinda", 1, "Dressing after leg ulcer"},
                {"ELDERLY_CARE", 10, "Kira", 2, "Weekly check of blood pressure"},
                {"WOUND_CARE", 11, "Nakawa", 3, "Suture removal"}};
    Json first;
    for (const auto& r : list) {
        const Json& p = demo.patients[r.patient];
        // Goes through a test route, because such requests come from patients and not from the
        // staff. The patient's name and phone are copied into the request beside the id, with
        // empty text for a detail that is missing.
        Json made = call("POST", "/api/test/home-visit-requests",
                         {{"service", r.service},
                          {"patientId", p.value("id", Json())},
                          {"patient",
                           {{"firstName", p.value("firstName", Json(""))},
                            {"lastName", p.value("lastName", Json(""))},
                            {"phone", p.value("phone", Json(""))}}},
                          {"locality", r.locality},
                          {"preferredDate", day(r.inDays)},
                          {"reason", r.reason}});
        // Remembers the first request that was accepted by the service. If the first row is
        // refused, the value is still null and the second row takes its place.
        if (first.is_null())
            first = made;
    }
    // A token does not show the user's id, so the nurse's own account is asked for it. The id is
    // what the accepted visit is assigned to.
    const Json me = call("GET", "/api/me", nullptr, nurse);
    if (!idOf(first).empty())
        post("/api/home-visit-requests/" + idOf(first) + "/accept",
             {{"scheduledFor", iso(QDateTime(QDate::currentDate().addDays(1), QTime(10, 0)))},
              {"assignedUserId", me.is_object() ? me.value("id", Json()) : Json()}});
    // A visit the nurse plans directly, with no patient's request behind it, so the list holds
    // visits of both origins.
    post("/api/specialty/home-visits",
         {{"patientId", demo.patients[10]["id"]},
          {"scheduledFor", today(15)},
          {"address", "Kira, near the health centre"},
          {"reason", "Insulin review"}},
         nurse);
}

// ---- The operations pages' own records ----

void Seeder::operations() {
    // One incident is reported by the nurse and the next by the laboratory, so the two carry
    // different reporters as well as different severities.
    post("/api/incidents",
         {{"siteId", site},
          {"category", "Patient Fall"},
          {"severity", "MEDIUM"},
          {"description", "Patient slipped in the ward bathroom; no injury."}},
         nurse);
    post("/api/incidents",
         {{"siteId", site},
          {"category", "Needle Stick"},
          {"severity", "HIGH"},
          {"description", "Stuck while recapping after a blood draw."}},
         lab);
    // Critical results: an approved limit and one waiting for its reviewer.
    const Json potassium = post("/api/critical-alerts/limits", {{"parameterName", "Potassium"},
                                                                {"unit", "mmol/L"},
                                                                {"lowLimit", "2.5"},
                                                                {"highLimit", "6.5"}});
    // The limit is approved in a second step by the doctor, and only when it was made. The limit
    // that follows gets no approval and stays waiting.
    if (!idOf(potassium).empty())
        post("/api/critical-alerts/limits/" + idOf(potassium) + "/approve",
             {{"reviewerName", "Dr. Sarah Namuli"}, {"reason", "Laboratory SOP 12"}}, doctor);
    // A limit on one side only: the low value is 6 and the high one is sent as empty text, as a
    // form with a blank field would send it.
    post(
        "/api/critical-alerts/limits",
        {{"parameterName", "Haemoglobin"}, {"unit", "g/dL"}, {"lowLimit", "6"}, {"highLimit", ""}});
    post("/api/expenditures",
         {{"category", "Utilities-012"},
          {"amount", "185000"},
          {"description", "Electricity for the month"},
          {"reference", "UMEME-0425"},
          {"givenTo", ""},
          {"expenditureDate", day(0)},
          {"siteId", site}},
         accountant);
    // At most two passes are made, and fewer when there are fewer admissions. The visitors'
    // surnames are those of the first two patients in the wards() table, so they fit as long as
    // both of those stays were accepted.
    for (int a = 0; a < std::min<int>(2, static_cast<int>(demo.admissions.size())); ++a)
        post("/api/visitor-passes",
             {{"patientId", demo.admissions[static_cast<std::size_t>(a)]["patientId"]},
              {"visitorName", a == 0 ? "John Nalwoga" : "Mary Ouma"},
              {"siteId", site},
              {"validUntil", today(20)}});
    post("/api/physio/referrals",
         {{"patientId", demo.patients[9]["id"]},
          {"siteId", site},
          {"diagnosis", "Right knee sprain"},
          {"treatmentGoal", "Full weight bearing in two weeks"}},
         doctor);
    // The sending and the receiving site are the same, so this is a referral within the clinic,
    // from the doctor to its own X-ray, in the state SENT.
    post("/api/referrals-bookings",
         {{"organizationId", s.organizationId.toStdString()},
          {"createdAtSiteId", site},
          {"referredToSiteId", site},
          {"patientId", demo.patients[7]["id"]},
          {"bookingType", "XRAY"},
          {"bookingNotes", "Chest, exertional pain"},
          {"priority", "URGENT"},
          {"status", "SENT"},
          {"departmentId", demo.department["id"]}},
         doctor);
    // The person is given by name and age, not as one of the registered patients. The time of
    // death is counted back from now, so it lies in the past at whatever hour the clinic is made,
    // which a fixed time of day would not ensure.
    post("/api/mortuary/admissions", {{"patientName", "Yusuf Ssemakula"},
                                      {"age", 81},
                                      {"gender", "MALE"},
                                      {"timeOfDeath", hoursAgo(3)},
                                      {"causeOfDeathProvisional", "Cardiac arrest"},
                                      {"nextOfKinName", "Aisha Ssemakula"},
                                      {"nextOfKinPhone", "0772 555 010"},
                                      {"notes", "Body received from the Male Medical Ward"}});
    // Tied to the showcase visit by its id, so outpatients() has to run before this step.
    post("/api/physio/referrals",
         {{"patientId", demo.patients[0]["id"]},
          {"visitId", demo.showcaseVisitId.toStdString()},
          {"siteId", site},
          {"diagnosis", "Neck stiffness after a fall"},
          {"treatmentGoal", "Pain-free movement"}},
         doctor);
    post("/api/suppliers", {{"name", "Joint Medical Store"},
                            {"phone", "0414 000 111"},
                            {"email", "orders@jms.example.org"}});
}

// The staff tools' records: equipment with its maintenance, reports and requests, walk-in
// requests, and (with the test routes) AI conversations and escalations.
void Seeder::staffTools() {
    const Json pump = post("/api/equipment", {{"name", "Infusion pump"},
                                              {"model", "Volumat MC"},
                                              {"serialNumber", "IP-20418"},
                                              {"department", "Male Medical Ward"},
                                              {"location", "Bay 2"},
                                              {"siteId", site}});
    post("/api/equipment", {{"name", "Patient monitor"},
                            {"model", "PM-9000"},
                            {"serialNumber", "PM-77310"},
                            {"department", "Emergency"},
                            {"location", "Resus room"},
                            {"siteId", site}});
    // The pump is const, and looking up a key in a const null value throws. The check leaves out
    // the maintenance when the pump itself was refused.
    if (pump.is_object())
        post("/api/equipment-maintenance", {{"equipmentId", pump["id"]},
                                            {"maintenanceType", "CALIBRATION"},
                                            {"scheduledDate", day(5)},
                                            {"frequency", "Every 6 months"},
                                            {"siteId", site}});
    post("/api/shift-reports",
         {{"shiftType", "NIGHT"},
          {"shiftDate", day(0)},
          {"reportData", Json::array()},
          {"notes", "Two admissions, one oxygen cylinder changed, monitor in bay 4 alarms."},
          {"siteId", site}},
         nurse);
    post("/api/equipment-requests",
         {{"equipmentName", "Pulse oximeter"},
          {"requestType", "REPLACEMENT"},
          {"priority", "HIGH"},
          {"justification", "The ward's only oximeter reads low."},
          {"siteId", site}},
         nurse);
    // The request needs the id of a stock item, so it is left out when there are none. The
    // quantity follows from the dosage: one capsule three times a day for 5 days makes 15.
    if (!_items.empty())
        post("/api/self-request",
             {{"requestType", "PHARMACY_ONLY"},
              {"items",
               {{{"itemId", _items[0]["id"]}, {"dosage", "1x3"}, {"duration", 5}, {"qty", 15}}}}},
             pharmacist);
    // Made for somebody who is not registered: the person's details travel in the request instead
    // of a patient id. It is the laboratory's counterpart to the pharmacy request above.
    post("/api/self-request",
         {{"requestType", "LAB_ONLY"},
          {"items", {{{"testName", "Malaria RDT"}}}},
          {"newPatient", {{"firstName", "Agnes"}, {"lastName", "Nakirya"}, {"sex", "F"}}}},
         lab);
    // Made by the test routes only: the conversations and escalations come from elsewhere.
    post("/api/test/ai-threads",
         {{"subject", "Night handover: bed 4"},
          {"status", "OPEN"},
          {"messages",
           {{{"sender", "Peter Ssali"},
             {"content", "Bed 4 spiked 38.9 at 02:00, paracetamol given."}},
            {{"sender", "Sarah Namuli"},
             {"content", "Take blood cultures and call me if above 38.5 again."}}}}});
    // One escalation is left open and the next is already acknowledged, so both states can be seen
    // side by side.
    post("/api/test/escalations",
         {{"reason", "Early warning score 7 in bay 2"}, {"status", "OPEN"}});
    post("/api/test/escalations",
         {{"reason", "Critical potassium 6.8 not yet acknowledged"}, {"status", "ACKNOWLEDGED"}});
}

} // namespace

// The shifts of the day: types with a night one, the roster, the nurse clocked in and present,
// a coverage rule, a handover note and a ward's clinical handover report.
void Seeder::shifts() {
    auto userOf = [](const QString& token) {
        // Reads the user's id out of the token itself. A token has three parts separated by dots,
        // and the second is JSON in the URL form of base64 without padding. An empty token has no
        // second part, so value(1) gives empty text; parsing is told not to throw, and the result
        // is an empty id.
        const Json claims = Json::parse(
            QByteArray::fromBase64(token.split(QLatin1Char('.')).value(1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString(),
            nullptr, false);
        // Prefers "userId" and falls back on "sub", and gives empty text when neither is there.
        return claims.is_object() ? claims.value("userId", claims.value("sub", std::string()))
                                  : std::string();
    };
    // Signed in without staff(), so this second nurse does not enter demo.staff, where the first
    // one is already listed under the same role.
    const QString colleague =
        s.signIn(QStringLiteral("NURSE"), QStringLiteral("agnes.nakato@demo.clinic"));
    call("PATCH", "/api/me", {{"fullName", "Agnes Nakato"}}, colleague);
    const Json dayType = post("/api/shifts/types", {{"name", "Day"},
                                                    {"code", "DAY"},
                                                    {"defaultStartTime", "07:00"},
                                                    {"defaultEndTime", "19:00"}});
    // The end is earlier than the start, which makes this the shift that runs past midnight. The
    // calculation of the shift's day further down has to allow for that.
    const Json night = post("/api/shifts/types", {{"name", "Night"},
                                                  {"code", "NIGHT"},
                                                  {"defaultStartTime", "19:00"},
                                                  {"defaultEndTime", "07:00"}});
    // Made inactive, so the list of types also has one that is no longer in use. Its id is not
    // kept, as no roster entry refers to it.
    post("/api/shifts/types", {{"name", "Weekend cover"},
                               {"code", "WKND"},
                               {"defaultStartTime", "08:00"},
                               {"defaultEndTime", "20:00"},
                               {"isActive", false}});
    const std::string nurseId = userOf(nurse), colleagueId = userOf(colleague);
    // Both nurses are placed in the department that the coverage rule and the handover note below
    // are about.
    for (const std::string& uid : {nurseId, colleagueId})
        call("PUT", "/api/users/" + uid + "/departments",
             {{"departmentIds", {demo.department["id"]}}});
    // Those who clock in work the shift that runs now (a clock-in is taken from two hours
    // before its start to its end): the day from 05:00 to 19:00, the night otherwise, begun
    // yesterday before 07:00.
    const int hour = QTime::currentTime().hour();
    // At 05:30 this picks the day shift of today, since clocking in is open from two hours before
    // 07:00. At 20:00 it picks the night shift of today, and at 03:00 the night shift that began
    // yesterday.
    const bool byDay = hour >= 5 && hour < 19;
    // Pointers to the two types above rather than copies. The roster loop compares these addresses
    // to tell whether a row is on the running shift.
    const Json* now = byDay ? &dayType : &night;
    const Json* other = byDay ? &night : &dayType;
    // In effect the date moves back by a day between midnight and 05:00, because from 05:00 on the
    // day shift has been chosen already.
    const std::string shiftDay = !byDay && hour < 7 ? day(-1) : day(0);
    // Three people work the running shift and the second nurse the other one, so both types appear
    // in the roster at whatever hour the seeding runs.
    const struct {
        QString token;
        const Json* type;
    } roster[] = {{nurse, now}, {doctor, now}, {lab, now}, {colleague, other}};
    // Rows on the running shift get the day worked out above, and the remaining row gets today's
    // date. The staff member is given by the id read from their token.
    for (const auto& r : roster)
        post("/api/shifts", {{"userId", userOf(r.token)},
                             {"shiftTypeId", (*r.type)["id"]},
                             {"siteId", site},
                             {"shiftDate", r.type == now ? shiftDay : day(0)},
                             {"notes", "Cover the triage desk after 14:00"}});
    // Clocking in needs the roster entries made just before. The nurse and the doctor do it, while
    // the laboratory technician is on the roster but has not clocked in.
    post("/api/shifts/clock-in", Json::object(), nurse);
    post("/api/shifts/clock-in", Json::object(), doctor);
    // The technician is among these three, so one person is present in the application without
    // having clocked in.
    for (const QString& token : {nurse, doctor, lab})
        post("/api/presence/heartbeat", {{"currentModule", "MY_SHIFT"}}, token);
    // Asks for two nurses on the day shift. The roster above puts just one there, whichever shift
    // is running, so the rule is one nurse short.
    post("/api/shifts/coverage-rules", {{"departmentId", demo.department["id"]},
                                        {"role", "NURSE"},
                                        {"shiftTypeId", dayType["id"]},
                                        {"minimumRequired", 2}});
    post("/api/shifts/handover",
         {{"siteId", site},
          {"departmentId", demo.department["id"]},
          {"shiftTypeId", night["id"]},
          {"shiftDate", day(0)},
          {"notes", "Bed 3 on 2-hourly observations; pharmacy to send IV fluids."}},
         colleague);
    Json summaries = Json::array();
    // Takes two patients at most and copes with an empty list, in which case the report goes out
    // with no summaries. The first patient gets a pending action and an alert, and the second has
    // both left empty.
    for (std::size_t a = 0; a < std::min<std::size_t>(2, demo.admissions.size()); ++a)
        summaries.push_back({{"patientId", demo.admissions[a]["patientId"]},
                             {"patientName", demo.admissions[a].value("patientName", Json(""))},
                             {"keyIssues", a == 0 ? "Fever settling, eating well"
                                                  : "Post-op day 1, pain controlled"},
                             {"pendingActions", a == 0 ? "Repeat malaria smear at 18:00" : ""},
                             {"alerts", a == 0 ? "Penicillin allergy" : ""}});
    // Given by the first nurse to the second one, whose user id was read from the token at the
    // top.
    post("/api/clinical-handovers",
         {{"siteId", site},
          {"shiftDate", day(0)},
          {"shiftType", "MORNING"},
          {"handoverToUserId", colleagueId},
          {"patientSummaries", summaries},
          {"generalNotes", "Suction machine in bay 2 needs servicing."}},
         nurse);
}

// Two workflows with their stages and transitions, a visit moving through one, and two moves
// waiting for the accountant's approval.
void Seeder::workflows() {
    // Hides the member of the same name with the token listed under the role. Both come from the
    // same sign-in in people().
    const QString doctor = demo.staff.value(QStringLiteral("DOCTOR"));
    const Json opd =
        post("/api/admin/workflows",
             {{"name", "Outpatient visit flow"}, {"entityType", "VISIT"}, {"scope", "SITE"}});
    const Json refund =
        post("/api/admin/workflows", {{"name", "Refund approval"}, {"entityType", "REFUND"}});
    // Stages and transitions are read below with key lookups on const values, which would throw on
    // null. When either workflow was refused, the whole step is therefore left out.
    if (idOf(opd).empty() || idOf(refund).empty())
        return;
    // The workflow's id is part of the path, so a stage belongs to one workflow. The roles are an
    // array, or null for a stage that names none.
    const auto stage = [&](const Json& wf, const char* key, const char* name, Json roles) {
        return post("/api/admin/workflows/" + idOf(wf) + "/stages",
                    {{"stageKey", key}, {"stageName", name}, {"allowedRolesJson", roles}});
    };
    // Whether approval is needed is worked out from the list of approvers: null gives false and a
    // list gives true. The two fields can therefore not contradict each other.
    const auto link = [&](const Json& wf, const Json& from, const Json& to, const char* label,
                          Json approvers) {
        post("/api/admin/workflows/" + idOf(wf) + "/transitions",
             {{"fromStageId", from["id"]},
              {"toStageId", to["id"]},
              {"transitionName", label},
              {"requiresApproval", !approvers.is_null()},
              {"approverRolesJson", approvers}});
    };
    const Json triage = stage(opd, "triage", "Triage", {"NURSE", "MIDWIFE"});
    const Json review = stage(opd, "doctor_review", "Doctor Review",
                              {"DOCTOR", "CONSULTANT", "DENTIST", "THERAPIST", "NURSE",
                               "MEDICAL_DIRECTOR", "ANAESTHESIOLOGIST"});
    const Json waiver = stage(opd, "fee_waiver", "Fee Waiver", nullptr);
    const Json done = stage(opd, "discharged", "Discharged", nullptr);
    // The four transitions lead from triage to the doctor, and from there to the discharge either
    // directly or by way of the waiver. Only the way into the waiver needs the accountant's
    // approval.
    link(opd, triage, review, "Send to doctor", nullptr);
    link(opd, review, waiver, "Ask for a waiver", Json::array({"ACCOUNTANT"}));
    link(opd, review, done, "Discharge", nullptr);
    link(opd, waiver, done, "Close", nullptr);
    const Json asked = stage(refund, "asked", "Requested", nullptr);
    const Json paid = stage(refund, "paid", "Refunded", nullptr);
    // The one step of the refund flow needs approval, so the move made at the end of this function
    // has to wait for it.
    link(refund, asked, paid, "Refund", Json::array({"ACCOUNTANT", "SITE_ADMIN"}));

    // Starts a record on a workflow as the doctor and returns the running instance, which the
    // moves need. The entity is passed as its id, whether it is a visit or an invoice.
    const auto start = [&](const std::string& type, const Json& entity, const Json& wf) {
        return post("/api/workflows/instances",
                    {{"entityType", type}, {"entityId", entity}, {"workflowId", wf["id"]}}, doctor);
    };
    // Within this function the name stands for a move between workflow stages and hides the
    // Seeder's own move(), which walks a visit through its statuses. A refused instance is passed
    // over.
    const auto move = [&](const Json& instance, const Json& to, const char* comment) {
        if (!idOf(instance).empty())
            patch("/api/workflows/instances/" + idOf(instance) + "/move",
                  {{"toStageId", to["id"]}, {"comment", comment}}, doctor);
    };
    // Uses the showcase visit and the first visit of the queue. Both are moved on to the doctor,
    // and the second also asks for a waiver, which stops there until it is approved.
    for (std::size_t i = 0; i < demo.visits.size() && i < 2; ++i) {
        const Json in = start("VISIT", demo.visits[i]["id"], opd);
        move(in, review, "Seen at triage");
        if (i == 1)
            move(in, waiver, "Family cannot pay the balance");
    }
    // Takes the first invoice made, which is the showcase patient's consultation, and asks to move
    // it to the refunded stage.
    if (!demo.invoices.empty())
        move(start("REFUND", demo.invoices.front()["id"], refund), paid, "Paid twice at the desk");
}

// ---- The healthcare network: practitioners with their documents, referrals, bookings ----

void Seeder::network() {
    // The network and the clinic's part in its bookings are both switched on before anything else
    // here, since the requests that follow belong to them.
    call("PUT", "/api/network/flag", {{"enabled", true}});
    call("PUT", "/api/network-bookings/participation", {{"status", "ACCEPTED"}});
    // Uploads a document for a practitioner. It does not pass through call(), because the body is
    // a form with a file in it and not JSON, so it catches and notes refusals itself. Both ways
    // out without a document return null.
    const auto upload = [&](const Json& who, const char* type, const char* number,
                            const std::string& expiry) {
        if (idOf(who).empty())
            return Json();
        // The expiry is added only when there is one. A registration has none, and its field is
        // left out instead of being sent empty.
        FormFields fields = {{"credentialType", type}, {"credentialNumber", number}};
        if (!expiry.empty())
            fields.append({"expiryDate", QString::fromStdString(expiry)});
        const MultipartBody body =
            NetKit::multipartBody(fields, PickedDoc{"scan.pdf", QByteArray("%PDF-1.4\n%demo\n")});
        try {
            return blockOn(s.api(s.adminToken)
                               ->sendRaw(QString::fromStdString("/api/network/practitioners/" +
                                                                idOf(who) + "/credentials"),
                                         body.bytes, QString::fromLatin1(body.contentType())));
        } catch (const ApiException& e) {
            demo.refusals << QStringLiteral("credential upload: %1").arg(e.message);
            return Json();
        }
    };
    const auto practitioner = [&](const char* name, const char* email, const char* specialty) {
        return post("/api/network/practitioners",
                    {{"legalName", name},
                     {"email", email},
                     {"phone", "+254 700 100 200"},
                     {"specialty", specialty},
                     {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}});
    };
    // Sends one action on a practitioner's file, with a note only when one is given. The rejection
    // below is the one that carries a note.
    const auto step = [&](const Json& who, const char* action, const char* notes = nullptr) {
        Json body = {{"action", action}};
        if (notes)
            body["notes"] = notes;
        if (!idOf(who).empty())
            post("/api/network/practitioners/" + idOf(who) + "/transition", body);
    };
    // Accepts whatever upload() returned, so the two can be nested: when the upload was refused,
    // the id is empty and nothing is sent.
    const auto verify = [&](const Json& credential) {
        if (!idOf(credential).empty())
            post("/api/network/credentials/" + idOf(credential) + "/verify",
                 {{"notes", "Checked with the council's register"}});
    };
    const Json amina = practitioner("Dr Amina Yusuf", "amina.yusuf@partners.example", "Cardiology");
    // The four practitioners are left at different points. This one has both documents verified
    // and is taken all the way to active. The radiologist has an unverified licence that ends in
    // 20 days and stays in review. The paediatrician has a degree on file and no action taken, and
    // the orthopaedic surgeon has no documents and is rejected.
    verify(upload(amina, "PROFESSIONAL_REGISTRATION", "MC-20931", ""));
    verify(upload(amina, "ANNUAL_PRACTISING_LICENCE", "APL-2026-118", day(200)));
    // The same four actions in the same order as for a facility in partners(). They come after the
    // documents, because verifying the practitioner is about those documents.
    for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
        step(amina, a);
    const Json peter = practitioner("Dr Peter Okoro", "peter.okoro@partners.example", "Radiology");
    verify(upload(peter, "PROFESSIONAL_REGISTRATION", "MC-33120", ""));
    upload(peter, "ANNUAL_PRACTISING_LICENCE", "APL-2026-207", day(20));
    step(peter, "SUBMIT");
    step(peter, "START_REVIEW");
    const Json lina = practitioner("Dr Lina Mwangi", "lina.mwangi@partners.example", "Paediatrics");
    upload(lina, "DEGREE", "MBChB-0912", "");
    const Json omar =
        practitioner("Dr Omar Haddad", "omar.haddad@partners.example", "Orthopaedics");
    for (const char* a : {"SUBMIT", "START_REVIEW"})
        step(omar, a);
    step(omar, "REJECT", "The registration number does not match the council's register");

    // Referrals made and received, in the states a week brings (test routes stand in for the
    // partner hospitals).
    struct Ref {
        // INCOMING or OUTGOING, seen from this clinic. The first letter of this text and of the
        // partner's name decide the other fields below, so a new partner or direction needs those
        // tests looked at.
        const char* direction;
        const char* status;
        const char* urgency;
        const char* patient;
        const char* service;
        const char* partner;
    };
    for (const Ref& r :
         {Ref{"INCOMING", "SENT", "URGENT", "Halima Said", "Echocardiogram", "Riverside Hospital"},
          Ref{"INCOMING", "ACCEPTED", "ROUTINE", "James Kariuki", "MRI knee", "Riverside Hospital"},
          Ref{"OUTGOING", "DECLINED", "ROUTINE", "Mercy Atieno", "Dialysis",
              "Lakeside Renal Centre"},
          Ref{"OUTGOING", "SENT", "EMERGENCY", "Brian Otieno", "CT head", "Lakeside Renal Centre"},
          Ref{"INCOMING", "CLOSED", "ROUTINE", "Ruth Njeri", "Physiotherapy",
              "Riverside Hospital"}}) {
        // The first letter of the partner's name picks its organisation id: R gives
        // riverside-hospital, and another letter gives lakeside-renal. The direction decides which
        // side is the clinic: for an incoming referral the partner refers and this clinic
        // provides, and for an outgoing one it is the other way round.
        post(
            "/api/test/network/referrals",
            {{"direction", r.direction},
             {"status", r.status},
             {"urgency", r.urgency},
             {"patientName", r.patient},
             {"serviceName", r.service},
             {"practitionerName", "Dr Amina Yusuf"},
             {"otherOrganizationId", r.partner[0] == 'R' ? "riverside-hospital" : "lakeside-renal"},
             {"referringOrganizationName", r.direction[0] == 'I' ? r.partner : "This clinic"},
             {"providerName", r.direction[0] == 'I' ? "This clinic" : r.partner},
             {"locationId", site},
             {"locationName", "Main site"}});
    }
    // Referrals of the last days that moved on (the command centre's timings) and two that wait
    // past the review target (its attention list).
    const auto earlier = [&](const char* status, const char* service, int hours) {
        // Creates a referral with a creation time in the past, so 80 hours means 288000 seconds
        // ago. A status can be given at once, or SENT can be given and the referral moved on
        // afterwards.
        return post("/api/test/network/referrals",
                    {{"direction", "OUTGOING"},
                     {"status", status},
                     {"patientName", "Daniel Mugo"},
                     {"serviceName", service},
                     {"otherOrganizationId", "lakeside-renal"},
                     {"providerName", "Lakeside Renal Centre"},
                     {"createdAt", iso(QDateTime::currentDateTime().addSecs(-hours * 3600))}});
    };
    earlier("SENT", "CT chest", 80);
    earlier("RESULT_PENDING", "Renal ultrasound", 70);
    // Each row starts as SENT at its own age and is then moved through the listed statuses, so the
    // service sees the changes happen one by one. Creating the referral directly in its last
    // status would leave no steps between to measure.
    for (const auto& [service, hours, moves] :
         {std::tuple{"Dialysis session", 30, QStringList{"ACCEPTED", "SERVICE_COMPLETED"}},
          std::tuple{"CT head", 54, QStringList{"ACCEPTED", "SERVICE_COMPLETED", "CLOSED"}},
          std::tuple{"MRI knee", 20, QStringList{"DECLINED"}}}) {
        const std::string path =
            "/api/test/network/referrals/" + idOf(earlier("SENT", service, hours));
        // The reason for declining goes with each move, though just the last row has a move to
        // DECLINED.
        for (const QString& move : moves)
            post(path + "/move",
                 {{"status", move.toStdString()}, {"declineReason", "No slot this week"}});
    }

    // Bookings patients made through the platform with the network's practitioners.
    struct Booking {
        // Hours from now, and negative for the past: 26 is tomorrow and -3 is a visit three hours
        // ago that is still marked as accepted.
        int hours;
        const char* first;
        const char* last;
        const char* phone;
        const char* status;
        const char* service;
    };
    for (const Booking& b :
         {Booking{2, "Faith", "Wanjiru", "+254 711 222 333", "REQUESTED",
                  "Cardiology consultation"},
          Booking{4, "Daniel", "Mutua", "+254 722 444 555", "ACCEPTED", "Follow-up visit"},
          Booking{26, "Grace", "Achieng", "+254 733 666 777", "REQUESTED", "Echocardiogram"},
          Booking{-3, "Samuel", "Kiprop", "+254 744 888 999", "ACCEPTED",
                  "Cardiology consultation"}}) {
        // The four bookings are all with the active cardiologist. Her id comes from the
        // practitioner made above, so it is empty if that request was refused.
        post("/api/test/network/bookings",
             {{"scheduledFor", iso(QDateTime::currentDateTime().addSecs(b.hours * 3600))},
              {"firstName", b.first},
              {"lastName", b.last},
              {"patientPhone", b.phone},
              {"patientDateOfBirth", "1988-04-12"},
              {"bookingStatus", b.status},
              {"practitionerId", idOf(amina)},
              {"practitionerName", "Dr Amina Yusuf"},
              {"serviceName", b.service}});
    }
    // One patient who booked through the network arrived this morning: matched and checked in.
    const Json arrived = post("/api/test/network/bookings",
                              {{"scheduledFor", iso(QDateTime::currentDateTime().addSecs(-3600))},
                               {"firstName", "Esther"},
                               {"lastName", "Chebet"},
                               {"bookingStatus", "ACCEPTED"},
                               {"practitionerId", idOf(amina)},
                               {"practitionerName", "Dr Amina Yusuf"},
                               {"serviceName", "Cardiology consultation"}});
    // Both parts are needed: the id for the paths and at least one patient, because back() on an
    // empty list is undefined.
    if (!idOf(arrived).empty() && !demo.patients.empty()) {
        const std::string path = "/api/network-bookings/" + idOf(arrived);
        // The booking is first tied to a registered patient, the last in the list, and only then
        // checked in. compliance() keeps the same order for its bookings.
        post(path + "/associate-patient", {{"patientId", demo.patients.back()["id"]}});
        post(path + "/check-in", Json::object());
    }
    // Service requests waiting for a price: home nursing quoted once, an ambulance transfer new,
    // and a fixed-price physiotherapy visit.
    const Json nursing =
        post("/api/test/network/service-requests",
             {{"service", "Home nursing"},
              {"pricingType", "PER_DAY"},
              {"pricingLabel", "From UGX 80,000 a day"},
              {"patient",
               {{"firstName", "Joyce"}, {"lastName", "Nakato"}, {"phone", "+256 772 100 200"}}},
              {"estimate", {{"amount", 240000}, {"currency", "UGX"}}},
              {"details",
               {{"patientAddress", "Plot 12, Ntinda"}, {"careType", "Wound care"}, {"units", 3}}},
              {"scheduledFor", iso(QDateTime::currentDateTime().addDays(2))}});
    // The quotation repeats the estimate as its base, three days at 80000 making 240000, and adds
    // 15000 for dressings, which comes to 255000. It lapses after seven days.
    if (!idOf(nursing).empty())
        post("/api/service-requests/" + idOf(nursing) + "/quotation",
             {{"baseAmount", 240000},
              {"additionalCharges", Json::array({{{"label", "Dressings"}, {"amount", 15000}}})},
              {"notes", "Two visits a day by a registered nurse"},
              {"expiresAt", iso(QDateTime::currentDateTimeUtc().addDays(7))}});
    // Has a distance but neither a price nor an estimate, so it waits for the clinic to price it.
    // The transfer is wanted in 5400 seconds, which is an hour and a half.
    post("/api/test/network/service-requests",
         {{"service", "Ambulance transfer"},
          {"pricingLabel", "Priced by distance"},
          {"patient", {{"firstName", "Brian"}, {"lastName", "Okello"}}},
          {"details",
           {{"pickupAddress", "Kireka"},
            {"destinationAddress", "Main hospital"},
            {"emergency", true}}},
          {"distanceKm", 14},
          {"scheduledFor", iso(QDateTime::currentDateTime().addSecs(5400))}});
    post("/api/test/network/service-requests",
         {{"service", "Physiotherapy session"},
          {"pricingType", "FIXED"},
          {"pricingLabel", "UGX 60,000"},
          {"price", {{"amount", 60000}}},
          {"patient", {{"firstName", "Ruth"}, {"lastName", "Apio"}}},
          {"scheduledFor", iso(QDateTime::currentDateTime().addDays(1))}});

    // Contracts: Amina's signed on paper and in force, Peter's draft waiting to be sent; a
    // booking with Peter, who is not eligible yet, waits for review.
    const auto contract = [&](const Json& who, const char* type, const char* model) {
        // A contract is uploaded as a form with a file, like the credentials, and catches its own
        // refusals for the same reason. Without a practitioner there is no path to send it to, so
        // null is returned at once.
        if (idOf(who).empty())
            return Json();
        const MultipartBody body = NetKit::multipartBody(
            {{"contractType", type},
             {"remunerationModel", model},
             {"remunerationDetails", "As agreed with the medical director"},
             {"expiryDate", QString::fromStdString(day(365))}},
            PickedDoc{"contract.pdf", QByteArray("%PDF-1.4\n%demo contract\n")});
        try {
            return blockOn(s.api(s.adminToken)
                               ->sendRaw(QString::fromStdString("/api/network/practitioners/" +
                                                                idOf(who) + "/contracts"),
                                         body.bytes, QString::fromLatin1(body.contentType())));
        } catch (const ApiException& e) {
            demo.refusals << QStringLiteral("contract: %1").arg(e.message);
            return Json();
        }
    };
    // Followed through to the end: the draft is made, the signed copy is attached and the contract
    // is activated. The radiologist's contract further down stops at the first of these.
    const Json signedContract = contract(amina, "CONSULTANT_AGREEMENT", "PER_CONSULTATION");
    if (!idOf(signedContract).empty()) {
        // The form has no fields and just the file, since the path already says which contract was
        // signed.
        const MultipartBody copy = NetKit::multipartBody(
            {}, PickedDoc{"signed.pdf", QByteArray("%PDF-1.4\n%demo signed\n")});
        try {
            blockOn(s.api(s.adminToken)
                        ->sendRaw(QString::fromStdString("/api/network/contracts/" +
                                                         idOf(signedContract) + "/signed-document"),
                                  copy.bytes, QString::fromLatin1(copy.contentType())));
        } catch (const ApiException& e) {
            demo.refusals << QStringLiteral("signed contract: %1").arg(e.message);
        }
        // Sent after the upload, and also when the upload was refused. In that case it is left to
        // the service to accept or refuse it, and a refusal is noted as usual.
        post("/api/network/contracts/" + idOf(signedContract) + "/activate", Json::object());
    }
    contract(peter, "TELEMEDICINE_PRACTITIONER_AGREEMENT", "SESSION_RATE");
    // Fifty hours ahead and already accepted, with the practitioner whose steps stopped in review.
    post("/api/test/network/bookings",
         {{"scheduledFor", iso(QDateTime::currentDateTime().addSecs(50 * 3600))},
          {"firstName", "Joseph"},
          {"lastName", "Kamau"},
          {"bookingStatus", "ACCEPTED"},
          {"practitionerId", idOf(peter)},
          {"practitionerName", "Dr Peter Okoro"},
          {"serviceName", "Chest X-ray review"}});

    // Network finance: two services the renal centre completed, recorded and one settled. The
    // centre is one of the clinic's partner providers, so the finance tab offers what it is owed.
    const std::string renal =
        idOf(post("/api/network/providers", {{"legalEntityName", "Lakeside Renal Centre Ltd"},
                                             {"providerType", "SPECIALIST_CENTRE"},
                                             {"tradingName", "Lakeside Renal Centre"}}));
    // The share is 85 percent: of a dialysis session at 180000 the centre gets 153000 and 27000
    // stays. Prices are listed under the name of the service, so the referrals below must spell it
    // in the same way. The dollar price is given as text, which keeps its two decimals as written.
    post("/api/test/network/finance/terms",
         {{"providerId", renal},
          {"providerSharePercent", 85},
          {"agreementReference", "LRC-2026-01"},
          {"prices",
           {{"Dialysis session", {{"amount", 180000}, {"currency", "UGX"}}},
            {"Renal ultrasound", {{"amount", "95.50"}, {"currency", "USD"}}}}}});
    // Closed referrals that carry the centre's provider id. The earlier ones for the same services
    // have no such id, so they are not tied to these terms.
    for (const char* service : {"Dialysis session", "Renal ultrasound"})
        post("/api/test/network/referrals", {{"direction", "OUTGOING"},
                                             {"status", "CLOSED"},
                                             {"patientName", "Mercy Atieno"},
                                             {"serviceName", service},
                                             {"otherOrganizationId", "lakeside-renal"},
                                             {"providerId", renal}});
    // Turns the completed referrals into finance transactions, so it must follow the terms and the
    // referrals and come before the settlement.
    post("/api/network/finance/sync", Json::object());
    // Restricted to one currency, which takes in the dialysis session and leaves the ultrasound in
    // dollars unsettled. The period is made wide enough that the dates of the transactions play no
    // part.
    post("/api/network/finance/settlements", {{"providerId", renal},
                                              {"currency", "UGX"},
                                              {"periodStart", "2000-01-01"},
                                              {"periodEnd", "2999-12-31"}});
    // A later session for one of the clinic's patients, invoiced at the clinic.
    if (!demo.patients.empty()) {
        // Created after the settlement, so that settlement cannot include it and the session
        // remains owing.
        const Json later = post("/api/test/network/referrals",
                                {{"direction", "OUTGOING"},
                                 {"status", "CLOSED"},
                                 {"patientName", demo.patients.front().value("firstName", "")},
                                 {"serviceName", "Dialysis session"},
                                 {"otherOrganizationId", "lakeside-renal"},
                                 {"providerId", renal}});
        // The referral has to be tied to a registered patient before the sync and the invoice that
        // follow, because the clinic's invoice needs somebody to be made out to.
        post("/api/test/network/finance/referrals/" + idOf(later) + "/patient",
             {{"patientId", demo.patients.front()["id"]}});
        post("/api/network/finance/sync", Json::object());
        // The transaction is addressed by the id of the referral it was made from. It exists only
        // after the second sync, which is why that is sent again.
        post("/api/network/finance/transactions/" + idOf(later) + "/invoice", Json::object());
    }

    // Care held in the network: Amina's follow-up, one of Peter's (not active in the network, so
    // it waits for another doctor), a result review nobody holds yet, and one of Peter's reviews
    // already on its way to Amina with the patient asked to confirm.
    if (demo.patients.size() >= 3 && !idOf(amina).empty()) {
        // Makes a care record for a patient by position, due in the given number of hours. Without
        // a practitioner's id the holder is left out of the request altogether, and this is how
        // the record that nobody holds comes about.
        const auto care = [&](const char* type, const Json& holder, int patient, int dueHours) {
            Json body = {{"type", type},
                         {"patientId", demo.patients[patient]["id"]},
                         {"dueAt", iso(QDateTime::currentDateTime().addSecs(dueHours * 3600))}};
            if (!idOf(holder).empty())
                body["holderId"] = idOf(holder);
            return post("/api/test/partners/care/records", body);
        };
        care("FOLLOW_UP", amina, 0, 30);
        care("FOLLOW_UP", peter, 1, 48);
        care("RESULT_REVIEW", Json(), 2, 6);
        // Kept for its id, because the transfer below hands over exactly this record. The patient
        // in the transfer has to be the same one, position 1, and the practitioner it comes from
        // the one named here.
        const Json review = care("RESULT_REVIEW", peter, 1, 20);
        if (!idOf(review).empty())
            post("/api/network/care-transfers", {{"patientId", demo.patients[1]["id"]},
                                                 {"toPractitionerId", idOf(amina)},
                                                 {"fromPractitionerId", idOf(peter)},
                                                 {"transferType", "RESULT_REVIEW_TRANSFER"},
                                                 {"resultId", idOf(review)},
                                                 {"reason", "Arranged by the clinic"}});
    }
    // Clinicians' ratings of the decision support this month (the AI advisory's counts).
    for (const char* rating : {"HELPFUL", "HELPFUL", "PARTIALLY_HELPFUL", "NOT_HELPFUL"})
        post("/api/cds/feedback", {{"rating", rating}});
}

// ---- Partner providers of the network: a few facilities in several states ----

void Seeder::partners() {
    // The token of the platform's own staff. The decisions on a provider's file are made with it,
    // while the clinic sends the rest itself. Within this function it hides the step of the same
    // name.
    const QString platform =
        staff("PLATFORM_SUPPORT_ADMIN", "verify@platform.example", "Grace Verifier");
    // A missing trading name becomes null in the request and not empty text. The other details
    // that are not known are sent as null too, so the full set of fields is present, as from a
    // form.
    const auto provider = [&](const char* name, const char* type, const char* trading) {
        return post("/api/network/providers", {{"legalEntityName", name},
                                               {"providerType", type},
                                               {"tradingName", trading ? Json(trading) : Json()},
                                               {"primaryContactEmail", "desk@partners.example"},
                                               {"notes", nullptr},
                                               {"linkedOrganizationId", nullptr},
                                               {"linkedSiteId", nullptr},
                                               {"parentProviderId", nullptr},
                                               {"ownershipType", nullptr}});
    };
    // Adds the provider's one location, marked as primary and active. The address is the same for
    // all of them, and only the name and the city differ.
    const auto place = [&](const Json& who, const char* name, const char* city) {
        if (!idOf(who).empty())
            post("/api/network/providers/" + idOf(who) + "/locations",
                 {{"locationName", name},
                  {"addressLine1", "Plot 12 Bombo Road"},
                  {"addressLine2", nullptr},
                  {"cityOrDistrict", city},
                  {"region", "Central"},
                  {"country", "Uganda"},
                  {"telephone", "+256 414 200 300"},
                  {"email", nullptr},
                  {"latitude", nullptr},
                  {"longitude", nullptr},
                  {"operatingHours", {{"text", "Mon-Sat 08:00-18:00"}}},
                  {"isPrimary", true},
                  {"isActive", true}});
    };
    const auto licence = [&](const Json& who, const char* type, const char* number,
                             const std::string& expiry) {
        if (idOf(who).empty())
            return Json();
        // The same upload as for practitioners but under the provider's path, and with an issuing
        // authority and an expiry date that are sent for every licence.
        const FormFields fields = {{"credentialType", type},
                                   {"credentialNumber", number},
                                   {"issuingAuthority", "Ministry of Health"},
                                   {"expiryDate", QString::fromStdString(expiry)}};
        const MultipartBody body = NetKit::multipartBody(
            fields, PickedDoc{"licence.pdf", QByteArray("%PDF-1.4\n%demo\n")});
        try {
            return blockOn(s.api(s.adminToken)
                               ->sendRaw(QString::fromStdString("/api/network/providers/" +
                                                                idOf(who) + "/credentials"),
                                         body.bytes, QString::fromLatin1(body.contentType())));
        } catch (const ApiException& e) {
            demo.refusals << QStringLiteral("partner credential upload: %1").arg(e.message);
            return Json();
        }
    };
    // The platform's decision, as another organisation's verification staff make it.
    const auto verified = [&](const Json& credential) {
        // A licence that was not accepted has no id and is passed over. Two licences below are
        // deliberately not put through this, so they stay waiting for the platform's decision.
        if (!idOf(credential).empty())
            post("/api/test/partners/verify/" + idOf(credential), Json::object());
    };
    const auto move = [&](const Json& who, const QStringList& actions,
                          const char* notes = nullptr) {
        // The actions are sent one after another, and a note given by the caller goes with each of
        // them. That is why the suspension below is a call of its own: its reason would otherwise
        // be attached to the earlier actions too.
        for (const QString& a : actions) {
            Json body = {{"action", a.toStdString()}};
            if (notes)
                body["notes"] = notes;
            // Submitting, suspending and terminating are the clinic's own actions and go without a
            // special token. Starting the review, verifying and activating are sent as the
            // platform's staff, so a provider cannot become active through the clinic alone.
            const bool own = a == QLatin1String("SUBMIT") || a == QLatin1String("SUSPEND") ||
                             a == QLatin1String("TERMINATE");
            if (!idOf(who).empty())
                post("/api/network/providers/" + idOf(who) + "/transition", body,
                     own ? QString() : platform);
        }
    };
    const QStringList toActive = {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"};

    // The location and the verified licence are in place before the provider is walked to active,
    // and the other active providers below are made in the same order.
    const Json hospital = provider("Lakeview Hospital Ltd", "HOSPITAL", "Lakeview Hospital");
    place(hospital, "Lakeview main campus", "Kampala");
    verified(licence(hospital, "FACILITY_LICENCE", "FL-10293", day(300)));
    move(hospital, toActive);
    if (!idOf(hospital).empty()) {
        const std::string base = "/api/network/providers/" + idOf(hospital);
        // The provider is read back because place() does not return the location, and its id is
        // needed for the services. contains() gives false on null, so a refused read passes
        // quietly.
        const Json detail = call("GET", base);
        if (detail.contains("locations") && !detail["locations"].empty()) {
            // The services are first added at that location and then activated together; the
            // second request has nothing to act on until the first is done.
            post(base + "/services/add-all", {{"locationId", detail["locations"][0]["id"]}});
            post(base + "/services/activate-all", Json::object());
        }
        post(base + "/invite",
             {{"firstName", "Ruth"}, {"lastName", "Achen"}, {"email", "ruth@lakeview.example"}});
    }

    const Json clinic = provider("Ntinda Family Clinic Ltd", "CLINIC", "Ntinda Family Clinic");
    place(clinic, "Ntinda branch", "Kampala");
    // The licence is verified and runs out in 20 days, so this provider is active and close to an
    // expiry at the same time.
    verified(licence(clinic, "FACILITY_LICENCE", "FL-22011", day(20)));
    move(clinic, toActive);
    // Joins the clinic to the hospital as its parent and therefore needs both ids.
    if (!idOf(clinic).empty() && !idOf(hospital).empty())
        call("PUT", "/api/network/providers/" + idOf(clinic) + "/institution",
             {{"parentProviderId", idOf(hospital)}, {"ownershipType", "INDEPENDENT_AFFILIATED"}});

    const Json lab = provider("Kira Diagnostics Ltd", "LABORATORY", "Kira Lab");
    place(lab, "Kira road", "Wakiso");
    // Both licences are uploaded and neither is verified, and the provider is submitted and goes
    // no further. It is the one that waits for the platform.
    licence(lab, "FACILITY_LICENCE", "FL-30877", day(400));
    licence(lab, "LABORATORY_LICENCE", "LL-5521", day(400));
    move(lab, {"SUBMIT"});

    // Has a location but no licence and no action, so it stays as it was first entered. It also
    // has no trading name.
    const Json pharmacy = provider("Mengo Pharmacy Ltd", "PHARMACY", nullptr);
    place(pharmacy, "Mengo hill", "Kampala");

    const Json ambulance = provider("Swift Ambulance Services", "AMBULANCE_SERVICE", nullptr);
    place(ambulance, "Depot", "Entebbe");
    verified(licence(ambulance, "FACILITY_LICENCE", "FL-40012", day(500)));
    verified(licence(ambulance, "AMBULANCE_LICENCE", "AL-771", day(500)));
    move(ambulance, toActive);
    // Comes after the provider was made active, with the reason as its note.
    move(ambulance, {"SUSPEND"}, "Vehicle inspection overdue");

    // Consent wording in force, what patients decided and the log of partners' access.
    for (const char* title : {"Sharing your record with partner clinicians",
                              "Sharing your record with partner clinicians (2026)"})
        post("/api/network/consent-templates",
             {{"consentType", "PRACTITIONER_ACCESS"},
              {"title", title},
              {"summary", "A partner clinician may read the parts of your record you choose."},
              {"body", "You choose which parts of your record a partner clinician may read, for "
                       "how long, and you may withdraw at any time."}});
    post("/api/network/consent-templates",
         {{"consentType", "REFERRAL_SHARING"},
          {"title", "Sending your referral"},
          {"summary", "The clinic you are referred to receives your referral letter."},
          {"body", "Your referral letter and the results it names go to the receiving clinic."}});
    const Json given = post("/api/test/partners/consent",
                            {{"consentType", "PRACTITIONER_ACCESS"},
                             {"patientName", "Grace Namukasa"},
                             {"patientCode", "P-00012"},
                             {"granteeLabel", "Dr Amina Yusuf, Lakeview Hospital"},
                             {"purpose", "REFERRAL"},
                             {"scopes", {"PATIENT_DEMOGRAPHICS_MINIMUM", "VITALS", "LAB_RESULTS"}},
                             {"expiresAt", day(60)}});
    post("/api/test/partners/consent", {{"consentType", "PRACTITIONER_ACCESS"},
                                        {"patientName", "Joseph Okello"},
                                        {"patientCode", "P-00031"},
                                        {"granteeLabel", "Kira Lab"},
                                        {"purpose", "DIAGNOSTICS"},
                                        {"scopes", {"LAB_RESULTS"}},
                                        {"expiresAt", day(14)}});
    // The patient said no: the grant is false, and there is no purpose, scope or end date to send.
    post("/api/test/partners/consent", {{"consentType", "REFERRAL_SHARING"},
                                        {"patientName", "Sarah Akello"},
                                        {"granteeLabel", "Lakeview Hospital"},
                                        {"grant", false}});
    // One view of the record was allowed and one refused, both against the first consent. That
    // consent covers vitals and laboratory results, so reading these is ALLOWED, while
    // CLINICAL_NOTES is not among its scopes and is DENIED with OUT_OF_SCOPE.
    for (const char* outcome : {"ALLOWED", "DENIED"})
        post("/api/test/partners/consent/access",
             {{"grantId", given.is_object() ? given.value("grantId", "") : ""},
              {"patientName", "Grace Namukasa"},
              {"granteeLabel", "Dr Amina Yusuf, Lakeview Hospital"},
              {"eventType", "RECORD_VIEWED"},
              {"scope", outcome == std::string("DENIED") ? "CLINICAL_NOTES" : "VITALS,LAB_RESULTS"},
              {"reasonCodes",
               outcome == std::string("DENIED") ? Json::array({"OUT_OF_SCOPE"}) : Json::array()},
              {"outcome", outcome}});
}

// ---- The platform's console: a few hospitals, an enquiry, a practice and a switch ----

void Seeder::platform() {
    const QString op = staff("PLATFORM_SUPER_ADMIN", "ops@platform.example", "Olu Operator");
    post("/api/test/platform/note-clinic", Json::object());
    // The columns are the organisation's name, the administrator's first name and the
    // administrator's email, in this order. The requests below read them by position.
    const char* hospitals[][3] = {
        {"Kampala Road Hospital", "Sarah", "kampala@hospitals.example"},
        {"Lakeside Medical Centre", "Peter", "lakeside@hospitals.example"},
        {"Mbale Family Clinic", "Ruth", "mbale@hospitals.example"}};
    // Sent with the platform operator's token, since these organisations are made by the platform
    // and not by the clinic.
    for (const auto& h : hospitals)
        post("/api/platform/organisations",
             {{"organisationName", h[0]},
              {"adminFirstName", h[1]},
              {"adminLastName", "Administrator"},
              {"adminEmail", h[2]}},
             op);
    // The route takes the name of a collection and a free body, so three kinds of record with
    // quite different fields go through it. A wrong collection name here would not be noticed by
    // the compiler.
    post("/api/test/platform/records",
         {{"collection", "platform_enquiries"},
          {"body",
           {{"name", "Joan Atim"},
            {"email", "joan@example.org"},
            {"organisation", "Gulu Eye Clinic"},
            {"message", "We would like a demonstration for our two sites."},
            {"status", "NEW"},
            {"receivedAt", iso(QDateTime::currentDateTime().addDays(-2))}}}});
    post("/api/test/platform/records", {{"collection", "platform_practices"},
                                        {"body",
                                         {{"practiceName", "Dr Okello's Dental Practice"},
                                          {"owner", "Daniel Okello"},
                                          {"status", "ACTIVE"},
                                          {"sites", 1}}}});
    post("/api/test/platform/records", {{"collection", "platform_launch_switches"},
                                        {"body",
                                         {{"name", "Online bookings"},
                                          {"enabled", true},
                                          {"description", "Patients book on the website."}}}});
}

// ---- The platform's medicines, compliance documents and documentation policies ----

void Seeder::compliance() {
    const QString op = staff("PLATFORM_SUPER_ADMIN", "ops@platform.example", "Olu Operator");
    // A second person of the same role. She approves what the first one wrote, so the author and
    // the approver of the policy are different people.
    const QString second =
        staff("PLATFORM_SUPER_ADMIN", "legal@platform.example", "Lydia Compliance");
    // The columns are code, generic name, brand, strength, form and classification. A medicine
    // without a brand has empty text there. Each of the four rows has a different classification.
    const char* medicines[][6] = {
        {"PARA-500", "Paracetamol", "Panadol", "500 mg", "Tablet", "OTC"},
        {"AMOX-250", "Amoxicillin", "Amoxil", "250 mg", "Capsule", "PRESCRIPTION_ONLY"},
        {"MORPH-10", "Morphine sulphate", "", "10 mg/ml", "Injection", "CONTROLLED"},
        {"ORS-1", "Oral rehydration salts", "", "20.5 g", "Sachet", "PHARMACY_ONLY"}};
    // One id per row, in the order of the table: position 3 is the rehydration salts, which are
    // switched off below, and position 0 is the paracetamol that the submitted image belongs to.
    QStringList ids;
    for (const auto& m : medicines)
        ids << js(post("/api/network/pharmacy/medicines",
                       {{"medicineCode", m[0]},
                        {"genericName", m[1]},
                        {"brandName", m[2]},
                        {"strength", m[3]},
                        {"formulation", m[4]},
                        {"packSize", "100"},
                        {"classification", m[5]}},
                       op),
                  "id");
    patch("/api/network/pharmacy/medicines/" + ids[3].toStdString(),
          {{"active", false}, {"statusReason", "Supplier batch under review"}}, op);
    // The image is waiting for a decision, which is why it is entered as PENDING and dated a day
    // back.
    post("/api/test/market/image-submissions",
         {{"medicineId", ids[0].toStdString()},
          {"medicineName", "Paracetamol"},
          {"imageUrl", "https://images.example/para-500.png"},
          {"status", "PENDING"},
          {"submittedAt", iso(QDateTime::currentDateTime().addDays(-1))}},
         op);

    // A published staff policy assigned to the doctors, and a consent form in review.
    const std::string policy = js(post("/api/compliance/documents",
                                       {{"code", "HAND_HYGIENE"},
                                        {"title", "Hand hygiene policy"},
                                        {"documentClass", "CONTROLLED_POLICY"},
                                        {"audiences", {"STAFF"}},
                                        {"requiresAcceptance", true}},
                                       op),
                                  "id")
                                   .toStdString();
    // A document holds no text itself. The text belongs to a version, which is made empty here and
    // filled by the next request.
    const std::string v1 =
        js(post("/api/compliance/documents/" + policy + "/versions", Json::object(), op), "id")
            .toStdString();
    // The text is written while the version is still a draft, before it is submitted. The steps
    // after it work on this wording.
    call("PUT", "/api/compliance/versions/" + v1,
         {{"versionLabel", "1.0"},
          {"effectiveDate", "2026-01-01"},
          {"sections",
           {{{"heading", "Scope"}, {"paragraphs", {"Every member of staff on every ward."}}},
            {{"heading", "Washing"},
             {"paragraphs", {"Wash hands before and after each patient contact."}}}}}},
         op);
    post("/api/compliance/versions/" + v1 + "/submit", Json::object(), op);
    // The approval quotes the hash of the content, read just before from the version itself. It is
    // thereby tied to this exact wording, so the hash must be fetched after the last change to the
    // text and not earlier.
    post("/api/compliance/versions/" + v1 + "/approvals",
         {{"approvalType", "OWNER"},
          {"decision", "APPROVED"},
          {"contentHash",
           js(call("GET", "/api/compliance/versions/" + v1, nullptr, op), "contentHash")
               .toStdString()},
          {"comments", "Matches the infection control guidance."}},
         second);
    // Recording an approval, approving the version and publishing it are three requests in that
    // order, all by the second administrator.
    post("/api/compliance/versions/" + v1 + "/approve", Json::object(), second);
    post("/api/compliance/versions/" + v1 + "/publish", Json::object(), second);
    // Sent after the publication, and addressed to a role and not to a person, so it is the
    // doctors who are asked to accept the policy.
    post("/api/compliance/documents/" + policy + "/assignments",
         {{"targets", {{{"type", "ROLE"}, {"id", "DOCTOR"}}}}}, op);
    // A second version of the same policy. It is filled and then left as a draft, so the published
    // 1.0 stays in force beside it.
    const std::string v2 =
        js(post("/api/compliance/documents/" + policy + "/versions", Json::object(), op), "id")
            .toStdString();
    // Compared with 1.0 the scope is the same, the washing section now says twenty seconds, and a
    // section on gloves is new. This gives a comparison of the two versions one section of each
    // kind: unchanged, changed and added.
    call("PUT", "/api/compliance/versions/" + v2,
         {{"versionLabel", "1.1"},
          {"changeClassification", "SAFETY_CRITICAL"},
          {"reacknowledgementRequired", true},
          {"sections",
           {{{"heading", "Scope"}, {"paragraphs", {"Every member of staff on every ward."}}},
            {{"heading", "Washing"},
             {"paragraphs",
              {"Wash hands for twenty seconds before and after each patient "
               "contact."}}},
            {{"heading", "Gloves"}, {"paragraphs", {"Gloves never replace washing."}}}}}},
         op);
    // The second document is meant for patients and not for staff. Its version is submitted and
    // given a reviewer, and nothing approves it, so it stays in review.
    const std::string consent = js(post("/api/compliance/documents",
                                        {{"code", "SURGERY_CONSENT"},
                                         {"title", "Consent to surgery"},
                                         {"documentClass", "PATIENT_CONSENT"},
                                         {"audiences", {"PATIENT"}},
                                         {"requiresAcceptance", true}},
                                        op),
                                   "id")
                                    .toStdString();
    const std::string c1 =
        js(post("/api/compliance/documents/" + consent + "/versions", Json::object(), op), "id")
            .toStdString();
    call("PUT", "/api/compliance/versions/" + c1,
         {{"versionLabel", "1.0"},
          {"sections",
           {{{"heading", "The operation"},
             {"paragraphs", {"The surgeon has explained the operation and its risks."}}}}}},
         op);
    post("/api/compliance/versions/" + c1 + "/submit", Json::object(), op);
    post("/api/compliance/versions/" + c1 + "/reviews",
         {{"assignedReviewerName", "Ama Counsel"},
          {"assignedReviewerOrganisation", "Counsel & Co"},
          {"requestNote", "Plain words for patients, please."}},
         op);

    // Documentation policies the super admin approved for two kinds of care.
    post("/api/network-documentation/config/DOCTOR_CONSULTATION/approve",
         {{"reference", "CG-2026-014"}}, op);
    // The approvals cover two kinds of care. The exceptions asked for below are about the first of
    // them, the doctor's consultation.
    post("/api/network-documentation/config/LABORATORY/approve", {{"reference", "CG-2026-015"}},
         op);

    // Network patients seen today whose consultation notes wait for results: the clinic asks
    // an exception for each; the third of one reason opens a pattern review, the rejected one
    // a case.
    std::vector<std::string> asked;
    // At most three patients, and fewer when the list is shorter. The ones whose registration was
    // refused are skipped, since their value is null and has no id or name to read.
    for (int i = 0; i < 3 && i < int(demo.patients.size()); ++i) {
        if (!demo.patients[i].is_object())
            continue;
        // The visits began 120, 110 and 100 minutes ago: -7200 seconds plus 600 for each position.
        // They are past already, so a note for them can be due.
        const Json booked =
            post("/api/test/network/bookings",
                 {{"scheduledFor", iso(QDateTime::currentDateTime().addSecs(-7200 + 600 * i))},
                  {"firstName", demo.patients[i].value("firstName", Json("Network"))},
                  {"lastName", demo.patients[i].value("lastName", Json("Patient"))},
                  {"bookingStatus", "ACCEPTED"},
                  {"serviceName", "General consultation"}});
        const std::string path = "/api/network-bookings/" + idOf(booked);
        post(path + "/associate-patient", {{"patientId", demo.patients[i]["id"]}});
        // The check-in creates the visit and returns its id. The booking has to be tied to the
        // patient by the request before it.
        const Json in = post(path + "/check-in", Json::object());
        // A refused check-in is among the refusals already; the others still seed.
        const std::string visit = in.is_object() ? in.value("visitId", std::string()) : "";
        if (visit.empty())
            continue;
        // The obligation has no id of its own to look up. It is named by the visit's id, a dot and
        // the kind of care, so the visit id must be known first.
        const Json ex = post("/api/network-documentation/obligations/" + visit +
                                 ".DOCTOR_CONSULTATION/exceptions",
                             {{"reasonType", "RESULTS_PENDING"},
                              {"explanation", "The diagnosis waits for the referral results."}},
                             doctor);
        // The platform reviews exceptions of many clinics, so there the id is written with the
        // organisation in front: the organisation's id, a dot and the exception's id.
        if (!idOf(ex).empty())
            asked.push_back(s.organizationId.toStdString() + "." + idOf(ex));
    }
    // Two exceptions are needed, one to approve and one to reject. A third one is left undecided.
    // The positions count the accepted requests, not the patients.
    if (asked.size() >= 2) {
        post("/api/network-documentation/exceptions/" + asked[0] + "/review",
             {{"decision", "APPROVE"}, {"note", "Results confirmed as pending."}}, op);
        post("/api/network-documentation/exceptions/" + asked[1] + "/review",
             {{"decision", "REJECT"}, {"note", "The note can be written before results."}}, op);
    }
}

// Runs the steps in an order that their data requires. The staff sign in first, providers,
// patients and stock come before the visits that use them, and the wards come before the passes
// and handovers that read the admissions. Refusals do not show in a return code: the caller finds
// them in the result's list, which is empty when everything was accepted.
DemoClinic seedDemoClinic(ServiceSession& session) {
    DemoClinic demo;
    Seeder s(session, demo);
    s.people();
    s.providers();
    s.patients();
    s.stock();
    // The service-level rules are in place before the day's records are made.
    s.post("/api/admin/sla/presets/load", Json::object());
    s.outpatients();
    // Follows the outpatients directly, because it settles the bills that they left open.
    s.cashDesk();
    s.cover();
    s.wards();
    s.theatre();
    s.homeVisits();
    s.operations();
    s.shifts();
    s.staffTools();
    // Switches the network on, so it comes before the steps for partners and compliance, which use
    // the network's routes as well.
    s.network();
    s.partners();
    s.platform();
    s.compliance();
    // Placed after the steps that make visits and invoices, since it takes the first ones from
    // those lists and starts workflows on them.
    s.workflows();
    // Fifty minutes on: the day's bookings are warned, the waiting orders breached and escalated.
    s.post("/api/test/sla/pass", {{"at", iso(QDateTime::currentDateTime().addSecs(50 * 60))}});
    return demo;
}
