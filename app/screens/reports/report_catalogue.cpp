/*
 * Builds the fixed catalogue of reports and turns a report's JSON reply into the text shown,
 * exported or printed. Each entry in the catalogue joins the roles that may see it with functions
 * that make the request URL, the summary tiles and the sections, so a new report is mostly a new
 * entry in build. Data runs from the reply through an entry's stats and secs functions to
 * exportRows, whose plain grid of rows feeds both csvText and printPage. The date helpers work out
 * the period that goes into the URL and the file name. The one thing kept between calls is the
 * constant list made on the first call to reps; the other functions depend on their arguments and,
 * for dates, the local time zone.
 */
#include "screens/reports/report_catalogue.h"

#include "kit/web_kit.h"
#include "kit/words.h"

#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace reports {

namespace {

using C = QStringList;

// The list is a function-local static, made on first use and kept for the life of the program, so
// roles can take its address and build can pass it on without copying it at each use.
const C& admin() {
    static const C r = {"SITE_ADMIN",           "ORG_ADMIN",        "INSTITUTIONAL_OWNER",
                        "PLATFORM_SUPER_ADMIN", "MEDICAL_DIRECTOR", "PLATFORM_SUPPORT_ADMIN"};
    return r;
}
const C& clinical() {
    static const C r = {"DOCTOR", "NURSE", "MIDWIFE", "CONSULTANT"};
    return r;
}
// Joins the groups in the order given and then the extra roles, keeping the first occurrence of a
// name and dropping repeats. For instance admin, with six names, plus clinical, with four, plus
// four extras that appear in neither gives the fourteen roles of the OPD report. The groups are
// taken by pointer, so they must be lists that outlive the call, as the two statics above are.
C roles(std::initializer_list<const C*> groups, const C& more = {}) {
    C out;
    for (const C* g : groups)
        for (const QString& r : *g)
            if (!out.contains(r))
                out << r;
    for (const QString& r : more)
        if (!out.contains(r))
            out << r;
    return out;
}

// Hands on the reference from jv without copying, so the record passed in has to outlive every use
// of the result. The callers test the result with is_null to handle a missing member.
const Json& m(const Json& v, std::string_view key) {
    return jv(v, key);
}
// A list member read as records; an object member as a record.
JsonList L(const Json& v, std::string_view key) {
    // The list comes back by value, so a caller can loop over it or pass it straight to each
    // without keeping the reply's own array in a variable.
    return jl(jv(v, key));
}
// Returns a copy, not a reference. Callers that read several members store it in a local first,
// because a reference taken by m from the temporary would dangle after the statement ends.
Json O(const Json& v, std::string_view key) {
    return jm(jv(v, key));
}
// A member that may be a code or a name: a code of words ("MOBILE_MONEY") in words, a single
// word as it is (a payer "NHIF" stays).
QString spacedWords(const QString& t) {
    return t.contains(QLatin1Char('_')) ? codeWords(t) : t;
}
// A null member gives an empty string here, where k would give the word "null". It suits labels
// and cells that may be blank.
QString sp(const Json& r, std::string_view key) {
    const Json& v = m(r, key);
    return v.is_null() ? QString() : spacedWords(textForm(v));
}
// A member that is always a code: "FAMILY" "Family".
QString cw(const Json& r, std::string_view key) {
    const Json& v = m(r, key);
    return v.is_null() ? QString() : codeWords(textForm(v));
}
// A status in words: "PART_PAID" "Part paid".
QString roleWordOf(const Json& r, std::string_view key) {
    // The text goes through roleWord, so this is for staff roles; statuses go through sw below. A
    // null member gives an empty string.
    const Json& v = m(r, key);
    return v.is_null() ? QString() : roleWord(textForm(v));
}
// The status counterpart of roleWordOf: the same null handling, but the wording comes from
// statusWord.
QString sw(const Json& r, std::string_view key) {
    const Json& v = m(r, key);
    return v.is_null() ? QString() : statusWord(textForm(v));
}
// A payment method as the desk names it: "CASH" "Cash", "MOBILE_MONEY" "Mobile money".
QString mw(const Json& r, std::string_view key) {
    const Json& v = m(r, key);
    return v.is_null() ? QString() : codeWords(methodLabel(textForm(v)));
}
// A cell: the member's text form, "null" when missing; or the default given.
QString k(const Json& r, std::string_view key) {
    return textForm(m(r, key));
}
// The fallback replaces a null member only. A member that holds an empty string is kept as an
// empty cell; use kdEmpty where that should show the fallback too.
QString kd(const Json& r, std::string_view key, const QString& fallback) {
    const Json& v = m(r, key);
    return v.is_null() ? fallback : textForm(v);
}
// Treats an empty string like a missing member, so a reason saved as "" shows the same dash as no
// reason at all.
QString kdEmpty(const Json& r, std::string_view key, const QString& fallback) {
    const Json& v = m(r, key);
    return v.is_null() || textForm(v).isEmpty() ? fallback : textForm(v);
}
// Reads the snake_case members patient_name and patient_code. The billing detail sends patientName
// and patientCode instead and builds its own text, so this helper doesn't fit there.
QString patient(const Json& r) {
    return k(r, "patient_name") + QStringLiteral(" (") + k(r, "patient_code") + QStringLiteral(")");
}
QString date(const Json& r, std::string_view key) {
    return jd(m(r, key));
}
QString time(const Json& r, std::string_view key) {
    return jd(m(r, key), {.time = true});
}
// Gives the length of a list as text, for tiles whose figure is the number of records in the reply
// and not a total sent by the service.
QString count(const Json& v, std::string_view key) {
    return QString::number(L(v, key).size());
}
// Accepts a figure sent as a JSON number or as text: 12 and " 12 " both give 12. Null, an empty
// string and text that doesn't parse as a whole, such as "12 pts", give 0, so a bar can be drawn
// for every record.
double number(const Json& r, std::string_view key) {
    const Json& v = m(r, key);
    if (v.is_number())
        return v.get<double>();
    bool ok = false;
    const double x = textForm(v).trimmed().toDouble(&ok);
    return v.is_null() || !ok ? 0.0 : x;
}
double roundAway(double x) {
    return std::round(x); // std::round rounds halves away from zero
}
Stat st(const QString& label, const QString& value, const QColor& c,
        std::optional<QString> note = std::nullopt) {
    return {label, value, c, std::move(note)};
}
// Sec is filled by position: bars, title, column headers, rows. A bar section leaves the last two
// empty and a table section, made by tab, leaves the first empty, so use these two helpers to keep
// a section from holding both.
Sec bars(const QString& title, Bars b) {
    return {std::move(b), title, {}, {}};
}
Sec tab(const QString& title, C cols, QList<QStringList> rows) {
    return {{}, title, std::move(cols), std::move(rows)};
}
// Makes one row per record in the order of the list. The function given must return a row with as
// many cells as the headers passed to tab, since nothing here checks the width.
template <class F> QList<QStringList> each(const JsonList& list, F f) {
    QList<QStringList> out;
    for (const Json& r : list)
        out.append(f(r));
    return out;
}

// Makes the URL function shared by most reports. The six arguments are site, organisation, from,
// to, and then the from and to instants; this form uses the site and the two instants. The path is
// captured by value because the argument is usually a temporary that is gone by the time the URL
// is asked for.
UrlFn q(const QString& path) {
    return [path](const QString& site, const QString&, const QString&, const QString&,
                  const QString& fi, const QString& ti) { return _q(path, site, fi, ti); };
}

using namespace colors;

// The order of the append calls is the order in which reps and visible return the reports. Each
// entry is filled by position: id, title, roles, URL function, stats, secs, then the optional tabs
// and flags, so a member can't be skipped and the empty braces hold the place of the tabs when a
// flag follows.
QList<Rep> build() {
    QList<Rep> r;
    // These two return nothing and serve the staff activity report, whose records exportRows reads
    // straight from the reply.
    const StatsFn noStats = [](const Json&, const QString&) { return QList<Stat>{}; };
    const SecsFn noSecs = [](const Json&, const QString&) { return QList<Sec>{}; };

    r.append(
        {"opd", "OPD",
         roles({&admin(), &clinical()}, {"DENTIST", "THERAPIST", "RECEPTION", "RECORDS_OFFICER"}),
         q("/api/reports/opd-summary"),
         [](const Json& d, const QString&) {
             // The figures go through _s, so a member missing from the reply shows a dash and not
             // a zero that would look like a real count.
             return QList<Stat>{st("Total Visits", _s(m(d, "totalVisits")), sky),
                                st("OPD Visits", _s(m(d, "opdVisits")), blue),
                                st("Walk-in Requests", _s(m(d, "selfRequestVisits")), violet),
                                st("Unique Patients", _s(m(d, "uniquePatients")), teal)};
         },
         [](const Json& d, const QString&) {
             QList<QStringList> rows;
             // The copy has a name because items() refers to the object it is called on. Calling
             // it directly on the result of O in the loop header would leave the loop reading a
             // temporary that has already been destroyed.
             const Json breakdown = O(d, "statusBreakdown");
             for (const auto& [key, v] : breakdown.items())
                 rows.append({visitStatusWord(QString::fromStdString(key)), textForm(v)});
             return QList<Sec>{bars("Top Services", _tp(m(d, "topServices"), "name")),
                               tab("Visit Status Breakdown", {"Status", "Count"}, rows)};
         }});
    r.append({"ipd",
              "IPD",
              roles({&admin(), &clinical()}, {"ANAESTHESIOLOGIST", "THEATRE_ASSISTANT"}),
              q("/api/reports/ipd-summary"),
              [](const Json& d, const QString&) {
                  return QList<Stat>{
                      st("Admissions", _s(m(d, "admissionsInPeriod")), sky, "in period"),
                      st("Discharges", _s(m(d, "dischargesInPeriod")), green, "in period"),
                      st("Current Inpatients", _s(m(d, "currentInpatients")), amber, "active now"),
                      st("Avg. Length of Stay", textForm(m(d, "avgLengthOfStay")) + " days", violet,
                         "discharged patients")};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  // The section is left out when the list is empty, so neither a title nor a
                  // header row without data reaches the export or the printed page. Several
                  // reports below follow the same pattern.
                  if (!L(d, "wardBreakdown").isEmpty())
                      out.append(tab("Current Inpatients by Ward", {"Ward", "Patients"},
                                     each(L(d, "wardBreakdown"), [](const Json& w) {
                                         return C{k(w, "ward"), k(w, "count") + " patients"};
                                     })));
                  return out;
              },
              {},
              true});
    r.append({"lab", "Lab", roles({&admin()}, {"LAB_TECHNICIAN", "DOCTOR", "CONSULTANT"}),
              q("/api/reports/lab-summary"),
              [](const Json& d, const QString&) {
                  // The service sends this rate ready as a percentage and only the sign is added.
                  // The radiology report gets no such member used here and works its rate out from
                  // two counts.
                  const QString rate = textForm(m(d, "completionRate"));
                  return QList<Stat>{
                      st("Total Orders", _s(m(d, "totalOrders")), amber),
                      st("Completed", _s(m(d, "completed")), green, rate + "% completion rate"),
                      st("Pending", _s(m(d, "pending")), sky),
                      st("Cancelled", _s(m(d, "cancelled")), red),
                      st("Avg. Turnaround", _mins(m(d, "avgTurnaroundMins")), violet,
                         "completed orders"),
                      st("Completion Rate", rate + "%", teal)};
              },
              [](const Json& d, const QString&) {
                  return QList<Sec>{bars("Top Tests Ordered", _tp(m(d, "topTests"), "name"))};
              }});
    // C{...} is spelled out because the plus needs a QStringList on its left. The extra list then
    // holds two pharmacy roles and the four clinical ones, which makes twelve with admin.
    r.append(
        {"pharmacy", "Pharmacy", roles({&admin()}, C{"PHARMACIST", "PHARMACY_ADMIN"} + clinical()),
         [](const QString& site, const QString&, const QString& from, const QString& to,
            const QString&, const QString&) {
             // Uses the plain from and to values, the third and fourth arguments, where q would
             // send the encoded instants.
             return "/api/pharmacy/reports?site_id=" + site + "&from=" + from + "&to=" + to;
         },
         [](const Json& d, const QString&) {
             // A reference into the reply, which outlives the function, so no copy is needed.
             // Revenue that is missing or zero shows a dash below in place of "UGX 0".
             const Json& rev = m(d, "revenue");
             return QList<Stat>{st("Prescriptions", _s(m(d, "totalPrescriptions")), teal),
                                st("Dispensed", _s(m(d, "dispensed")), green),
                                st("Revenue", rev.is_null() || jn(rev) == 0 ? "—" : _u(rev), sky),
                                st("Pending", _s(m(d, "pending")), amber)};
         },
         [](const Json& d, const QString&) {
             QList<Sec> out;
             if (!L(d, "topDrugs").isEmpty())
                 out.append(bars("Top Dispensed Drugs", _tp(m(d, "topDrugs"), "name")));
             return out;
         }});
    // Shared by the cashier, finance, daily cashbook and extended finance reports, so a change
    // here alters who sees all four. The organisation report has its own list.
    const C money = roles({&admin()}, {"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT"});
    r.append({"cashier", "Cashier", money, q("/api/reports/cashier-summary"),
              [](const Json& d, const QString&) {
                  return QList<Stat>{st("Total Collected", _u(m(d, "totalCollected")), green),
                                     st("Invoices Settled", _s(m(d, "invoiceCount")), sky),
                                     st("Payment Records", _s(m(d, "paymentCount")), violet)};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  if (!L(d, "byMethod").isEmpty())
                      out.append(
                          tab("Collections by Payment Method", {"Method", "Total", "Transactions"},
                              each(L(d, "byMethod"), [](const Json& x) {
                                  // mw gives the method in words, _u adds the currency to the
                                  // total because this header doesn't name it, and the count stays
                                  // as sent.
                                  return C{mw(x, "method"), _u(m(x, "total")), k(x, "count")};
                              })));
                  if (!L(d, "byCashier").isEmpty())
                      out.append(tab("Collections by Cashier",
                                     {"Cashier", "Role", "Total Collected (UGX)", "Invoice Count",
                                      "Payment Count"},
                                     each(L(d, "byCashier"), [](const Json& x) {
                                         return C{k(x, "name"), roleWordOf(x, "role"),
                                                  _u(m(x, "total")), k(x, "invoiceCount"),
                                                  k(x, "paymentCount")};
                                     })));
                  return out;
              }});
    r.append({"finance",
              "Finance / Billing",
              money,
              q("/api/reports/billing-detail"),
              [](const Json& d, const QString&) {
                  // The tiles read the summary object while the sections below read the rows list
                  // of the same reply, so the two sets of figures come from different members and
                  // the tiles aren't recomputed from the rows.
                  const Json s = O(d, "summary");
                  return QList<Stat>{st("Total Billed", _u(m(s, "totalBilled")), sky,
                                        textForm(m(s, "invoiceCount")) + " invoices"),
                                     st("Collected", _u(m(s, "totalCollected")), green),
                                     st("Outstanding", _u(m(s, "totalOutstanding")), red),
                                     st("Refunded", _u(m(s, "totalRefunded")), amber)};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  if (!L(d, "paymentMethods").isEmpty())
                      out.append(tab("Collections by Payment Method", {"Method", "Amount"},
                                     each(L(d, "paymentMethods"), [](const Json& x) {
                                         return C{mw(x, "method"), _u(m(x, "amount"))};
                                     })));
                  const JsonList recs = L(d, "rows");
                  QList<QStringList> rows = each(recs, [](const Json& x) {
                      // The code is added in brackets only when there is one to show. A null code
                      // or the dash placeholder leaves the name alone, so the cell doesn't read
                      // "Name (—)".
                      const Json& code = m(x, "patientCode");
                      QString who = k(x, "patientName");
                      if (!code.is_null() && textForm(code) != "—")
                          who += " (" + textForm(code) + ")";
                      // The money cells use _m without a currency because the headers already say
                      // UGX. An amount due of zero or less shows a dash, so an overpaid invoice
                      // isn't listed as owing a negative sum.
                      return C{k(x, "invoiceNumber"),
                               date(x, "invoiceDate"),
                               who,
                               cw(x, "payerType"),
                               _m(m(x, "totalAmount")),
                               _m(m(x, "amountPaid")),
                               jn(m(x, "amountDue")) > 0 ? _m(m(x, "amountDue")) : "—",
                               sw(x, "status"),
                               kd(x, "paymentMethods", "")};
                  });
                  // The closing row is added only when there are invoices, so an empty period
                  // doesn't show a total of nothing.
                  if (!recs.isEmpty()) {
                      double billed = 0, paid = 0, due = 0;
                      for (const Json& x : recs) {
                          billed += jn(m(x, "totalAmount"));
                          paid += jn(m(x, "amountPaid"));
                          // Adds only positive dues, to agree with the cells above, where other
                          // dues show as a dash. With dues of 5000 and -2000 the total is 5000,
                          // not 3000: an overpayment on one invoice doesn't lower what is owed on
                          // another.
                          if (jn(m(x, "amountDue")) > 0)
                              due += jn(m(x, "amountDue"));
                      }
                      const auto n = recs.size();
                      // The row has nine cells to line up with the nine headers: the label, three
                      // blanks, the three sums and two blanks. One invoice reads "TOTAL — 1
                      // invoice" and two read "TOTAL — 2 invoices". The sums carry "UGX " here,
                      // unlike the cells above them.
                      rows.append({QStringLiteral("TOTAL — %1 invoice%2")
                                       .arg(n)
                                       .arg(n == 1 ? QString() : QStringLiteral("s")),
                                   "", "", "", "UGX " + jfmt(billed), "UGX " + jfmt(paid),
                                   due > 0 ? "UGX " + jfmt(due) : "—", "", ""});
                  }
                  // Appended even when there are no invoices, so the report keeps its main table
                  // with the headers alone.
                  out.append(tab("Patient Billing Detail",
                                 {"Invoice No.", "Date", "Patient", "Payer", "Billed (UGX)",
                                  "Paid (UGX)", "Due (UGX)", "Status", "Method"},
                                 rows));
                  return out;
              },
              {},
              false,
              true});
    r.append({"radiology", "Radiology",
              roles({&admin()}, {"RADIOLOGIST", "IMAGING", "DOCTOR", "CONSULTANT", "DENTIST"}),
              q("/api/reports/radiology-summary"),
              [](const Json& d, const QString&) {
                  // The total is tested before dividing, so a period without orders gives a rate
                  // of 0. Otherwise the rate is rounded to a whole percentage: 7 completed of 9 is
                  // 77.78, shown as "78% rate".
                  const double total = jn(m(d, "total"));
                  const long long rate =
                      total > 0
                          ? static_cast<long long>(roundAway(jn(m(d, "completed")) / total * 100.0))
                          : 0;
                  return QList<Stat>{st("Total Orders", _s(m(d, "total")), sky),
                                     st("Completed", _s(m(d, "completed")), green,
                                        QString::number(rate) + "% rate"),
                                     st("Pending", _s(m(d, "ordered")), amber),
                                     st("Avg. Turnaround", _mins(m(d, "avgTurnaroundMins")), violet,
                                        "completed orders")};
              },
              [](const Json& d, const QString&) {
                  return QList<Sec>{
                      bars("Orders by Exam Type", _tp(m(d, "byType"), "exam_type")),
                      bars("Top Body Parts Imaged", _tp(m(d, "topBodyParts"), "body_part"))};
              }});
    // Shared by the triage and nursing reports.
    const C nurseSide =
        roles({&admin()}, {"NURSE", "MIDWIFE", "DOCTOR", "CONSULTANT", "ANAESTHESIOLOGIST"});
    r.append(
        {"triage", "Triage", nurseSide, q("/api/reports/triage-summary"),
         [](const Json& d, const QString&) {
             // An average of zero is taken as no readings, so both null and 0 show a dash instead
             // of "0°C" or "0 bpm". Other values keep the number of decimals the service sent.
             const Json& t = m(d, "avgTemp");
             const Json& p = m(d, "avgPulse");
             return QList<Stat>{
                 st("Total Triages", _s(m(d, "total")), sky),
                 st("Unique Patients", _s(m(d, "uniquePatients")), teal),
                 st("Avg. Temperature", t.is_null() || jn(t) == 0 ? "—" : textForm(t) + "°C",
                    amber),
                 st("Avg. Pulse", p.is_null() || jn(p) == 0 ? "—" : textForm(p) + " bpm", violet)};
         },
         [](const Json& d, const QString&) {
             // _tp doesn't fit here, because the label joins two members and the figure is in
             // triage_count, where _tp reads count.
             Bars b;
             for (const Json& x : L(d, "byNurse"))
                 b.append({k(x, "nurse_name") + " (" + roleWordOf(x, "role") + ")",
                           number(x, "triage_count")});
             return QList<Sec>{bars("Triages by Nurse / Clinician", b)};
         }});
    r.append(
        {"clinical", "Clinical",
         roles({&admin()}, {"DOCTOR", "DENTIST", "CONSULTANT", "THERAPIST", "ANAESTHESIOLOGIST"}),
         q("/api/reports/clinical-summary"),
         [](const Json& d, const QString&) {
             return QList<Stat>{st("Total Consultations", _s(m(d, "totalConsultations")), sky),
                                st("Unique Patients", _s(m(d, "uniquePatients")), teal),
                                st("Doctors Active", count(d, "byDoctor"), violet)};
         },
         [](const Json& d, const QString&) {
             Bars doctors, diagnoses;
             for (const Json& x : L(d, "byDoctor"))
                 doctors.append({k(x, "doctor_name") + " (" + roleWordOf(x, "role") + ")",
                                 number(x, "consultations")});
             for (const Json& x : L(d, "topDiagnoses")) {
                 // The code goes in front of the description when there is one: "A09" with
                 // "Gastroenteritis" gives "A09 — Gastroenteritis". A null or empty code leaves
                 // the description on its own, without a stray dash.
                 const Json& icd = m(x, "icd_code");
                 const bool hasIcd = !icd.is_null() && !textForm(icd).isEmpty();
                 diagnoses.append(
                     {hasIcd ? textForm(icd) + " — " + k(x, "description") : k(x, "description"),
                      number(x, "count")});
             }
             return QList<Sec>{bars("Consultations by Doctor", doctors),
                               bars("Top Diagnoses", diagnoses)};
         }});
    // Shared by the stock movement and low stock reports.
    const C stockSide = roles({&admin()}, {"PHARMACIST", "PHARMACY_ADMIN", "LAB_TECHNICIAN"});
    r.append({"stock",
              "Stock Movements",
              stockSide,
              q("/api/reports/stock-movement-log"),
              [](const Json& d, const QString&) {
                  // The tiles come from the data, one for each movement type in the reply, so
                  // their number and order vary and an empty period has no tiles.
                  QList<Stat> out;
                  for (const Json& x : L(d, "byType"))
                      out.append(st(sp(x, "type"), kd(x, "count", "0"), sky));
                  return out;
              },
              [](const Json& d, const QString&) {
                  return QList<Sec>{
                      tab("Stock Movement Log",
                          {"Date / Time", "Type", "Item", "Qty", "Reason", "Performed By"},
                          each(L(d, "movements"), [](const Json& x) {
                              QString item = k(x, "item_name");
                              // The stock code is added in brackets only when it is neither null
                              // nor empty, so items without one show just their name.
                              const Json& sku = m(x, "sku");
                              if (!sku.is_null() && !textForm(sku).isEmpty())
                                  item += " (" + textForm(sku) + ")";
                              return C{time(x, "created_at"),
                                       k(x, "type"),
                                       item,
                                       k(x, "qty") + " " + kd(x, "unit", ""),
                                       kdEmpty(x, "reason", "—"),
                                       kdEmpty(x, "performed_by", "—")};
                          }))};
              },
              {},
              false,
              true});
    // The URL carries the site and no dates, so the chosen period has no effect on the request.
    r.append(
        {"lowstock",
         "Low Stock Alert",
         stockSide,
         [](const QString& site, const QString&, const QString&, const QString&, const QString&,
            const QString&) { return "/api/reports/low-stock?site_id=" + site; },
         [](const Json& d, const QString&) {
             return QList<Stat>{st("Low Stock Items", _s(m(d, "totalLowStock")), amber),
                                st("Out of Stock", _s(m(d, "outOfStock")), red)};
         },
         [](const Json& d, const QString&) {
             return QList<Sec>{tab("Items below reorder level",
                                   {"Item", "SKU", "Category", "Current stock", "Reorder level"},
                                   each(L(d, "items"), [](const Json& x) {
                                       return C{k(x, "name"), kd(x, "sku", ""),
                                                kd(x, "category_name", ""),
                                                k(x, "current_stock") + " " + kd(x, "unit", ""),
                                                "≥" + k(x, "reorder_level")};
                                   }))};
         },
         {},
         false,
         false,
         true});
    // This endpoint names its parameter siteId, where most others use site_id, and takes the plain
    // from and to values. All three values are encoded here.
    r.append({"theater",
              "Theater",
              roles({&admin()},
                    {"THEATRE_ASSISTANT", "PLASTICS_ASSISTANT", "ANAESTHESIOLOGIST", "DOCTOR"}),
              [](const QString& site, const QString&, const QString& from, const QString& to,
                 const QString&, const QString&) {
                  return "/api/theatre/report?siteId=" + encodeComponent(site) +
                         "&from=" + encodeComponent(from) + "&to=" + encodeComponent(to);
              },
              [](const Json& d, const QString&) {
                  const Json s = O(d, "summary");
                  QList<Stat> out{st("Total", _s(m(s, "total")), sky),
                                  st("Completed", _s(m(s, "completed")), green),
                                  st("Cancelled", _s(m(s, "cancelled")), red)};
                  // These two tiles appear only when the summary has the member at all. The test
                  // is for the key, so a member that is present but null still gets a tile, with a
                  // dash.
                  if (s.contains("booked"))
                      out.append(st("Booked", _s(m(s, "booked")), amber));
                  if (s.contains("in_progress"))
                      out.append(st("In Progress", _s(m(s, "in_progress")), violet));
                  return out;
              },
              [](const Json& d, const QString&) {
                  // All four tables are built even when their lists are empty. Bookings without a
                  // surgeon are shown under "Unassigned" in both tables that name one.
                  return QList<Sec>{
                      tab("Top Procedures", {"Procedure", "Total", "Completed", "Cancelled"},
                          each(L(d, "topProcedures"),
                               [](const Json& x) {
                                   return C{k(x, "procedure_name"), k(x, "total"),
                                            k(x, "completed"), k(x, "cancelled")};
                               })),
                      tab("By Surgeon", {"Surgeon", "Total", "Completed"},
                          each(L(d, "bySurgeon"),
                               [](const Json& x) {
                                   return C{kd(x, "surgeon_name", "Unassigned"), k(x, "total"),
                                            k(x, "completed")};
                               })),
                      tab("Monthly Trend (last 12 months)", {"Month", "Total", "Completed"},
                          each(L(d, "byMonth"),
                               [](const Json& x) {
                                   return C{k(x, "month"), k(x, "total"), k(x, "completed")};
                               })),
                      tab("Recent Bookings (last 50)",
                          {"Date", "Patient", "Procedure", "Theatre", "Surgeon", "Status"},
                          each(L(d, "recent"), [](const Json& x) {
                              return C{date(x, "scheduled_for"),
                                       patient(x),
                                       k(x, "procedure_name"),
                                       kd(x, "theatre_name", "—"),
                                       kd(x, "surgeon_name", "Unassigned"),
                                       sw(x, "status")};
                          }))};
              },
              {},
              true});
    r.append(
        {"ipdcensus", "IPD Census", roles({&admin(), &clinical()}, {"ANAESTHESIOLOGIST"}),
         q("/api/reports/ipd-census"),
         [](const Json& d, const QString&) {
             // Admissions are counted from the periodAdmissions list itself, so the tile agrees
             // with the number of rows in the table below. Discharges come as a ready figure.
             return QList<Stat>{st("Currently Admitted", _s(m(d, "currentlyAdmitted")), sky),
                                st("Avg LOS (days)", _s(m(d, "avgLosDays")), violet),
                                st("Discharges in Period", _s(m(d, "dischargesInPeriod")), green),
                                st("Admissions in Period", count(d, "periodAdmissions"), teal)};
         },
         [](const Json& d, const QString&) {
             QList<Sec> out;
             if (!L(d, "wardSummary").isEmpty())
                 out.append(tab("Ward Occupancy", {"Ward", "Occupied", "Total Beds", "Available"},
                                each(L(d, "wardSummary"), [](const Json& x) {
                                    return C{k(x, "ward_name"), k(x, "occupied"),
                                             k(x, "total_beds"),
                                             k(x, "available_beds") + " available"};
                                })));
             if (!L(d, "periodAdmissions").isEmpty())
                 out.append(tab("Admissions in Period", {"Patient", "Ward", "Status", "Admitted"},
                                each(L(d, "periodAdmissions"), [](const Json& x) {
                                    return C{patient(x), kd(x, "ward_name", ""), sw(x, "status"),
                                             time(x, "admission_date")};
                                })));
             return out;
         }});
    r.append({"referrals", "Referrals",
              roles({&admin(), &clinical()}, {"RECEPTION", "RECORDS_OFFICER"}),
              q("/api/reports/referrals-summary"),
              [](const Json& d, const QString&) {
                  return QList<Stat>{st("Total Referrals", _s(m(d, "total")), sky),
                                     st("Confirmed", _s(m(d, "confirmed")), green),
                                     st("Completed", _s(m(d, "completed")), teal),
                                     st("Cancelled", _s(m(d, "cancelled")), red)};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  // The second argument of _tp names the member that holds the label, booking_type
                  // here and to_site below. The figure is read from count in both.
                  if (!L(d, "byType").isEmpty())
                      out.append(bars("By Type", _tp(m(d, "byType"), "booking_type")));
                  if (!L(d, "byDestination").isEmpty())
                      out.append(bars("Top Destinations", _tp(m(d, "byDestination"), "to_site")));
                  return out;
              }});
    // Shared by the dispensation and ADR / returns reports. It has the same twelve roles as the
    // pharmacy report, which writes its list out separately, so a change of access may need both.
    const C pharmacySide = roles({&admin()}, C{"PHARMACIST", "PHARMACY_ADMIN"} + clinical());
    r.append(
        {"dispensation", "Dispensations", pharmacySide, q("/api/reports/dispensation-log"),
         [](const Json& d, const QString&) {
             return QList<Stat>{st("Total Dispensations", _s(m(d, "total")), teal),
                                st("Unique Patients", _s(m(d, "uniquePatients")), sky),
                                st("Pharmacists Active", _s(m(d, "uniquePharmacists")), violet)};
         },
         [](const Json& d, const QString&) {
             QList<Sec> out;
             if (!L(d, "byPharmacist").isEmpty())
                 out.append(tab("By Pharmacist",
                                {"Pharmacist", "Role", "Dispensations", "Patients"},
                                each(L(d, "byPharmacist"), [](const Json& x) {
                                    return C{k(x, "pharmacist_name"), roleWordOf(x, "role"),
                                             k(x, "dispensation_count"), k(x, "patient_count")};
                                })));
             if (!L(d, "recent").isEmpty())
                 out.append(
                     tab("Recent Dispensations", {"Patient", "By", "When"},
                         each(L(d, "recent"), [](const Json& x) {
                             return C{patient(x), k(x, "pharmacist_name"), time(x, "created_at")};
                         })));
             return out;
         }});
    r.append(
        {"nursing",
         "Nursing / MAR",
         nurseSide,
         q("/api/reports/nursing-summary"),
         [](const Json& d, const QString& t) {
             // t is the id of the chosen tab and has to match the ids listed at the end of this
             // entry. All the tabs read different members of one reply. An id other than "mar" or
             // "notes", the empty one included, falls through to the care plans. A missing figure
             // shows "0" here, through _n, and not a dash.
             if (t == "mar") {
                 const Json x = O(d, "mar");
                 return QList<Stat>{st("Total Scheduled", _n(m(x, "total_scheduled")), sky),
                                    st("Administered", _n(m(x, "administered")), green),
                                    st("Missed", _n(m(x, "missed")), red),
                                    st("Compliance Rate", _n(m(x, "compliance_rate")) + "%", teal)};
             }
             if (t == "notes") {
                 const Json x = O(d, "notes");
                 return QList<Stat>{st("Total Notes", _n(m(x, "total")), sky),
                                    st("Vital Recordings", _n(m(x, "vitalRecordings")), violet),
                                    st("Note Types", count(x, "byType"), teal)};
             }
             const Json x = O(d, "carePlans");
             // The count of active plans is taken from the status list, by the raw code before it
             // is put into words. It stays "0" when no record has that status, and the loop stops
             // at the first that does.
             QString active = "0";
             for (const Json& s : L(x, "byStatus"))
                 if (k(s, "status") == "ACTIVE") {
                     active = _n(m(s, "count"));
                     break;
                 }
             return QList<Stat>{st("Total Care Plans", _n(m(x, "total")), sky),
                                st("Active Plans", active, green)};
         },
         [](const Json& d, const QString& t) {
             // Must branch on the same ids in the same way as the tiles above, or a tab would show
             // tiles and sections of different subjects.
             QList<Sec> out;
             if (t == "mar") {
                 const Json x = O(d, "mar");
                 if (!L(x, "byNurse").isEmpty())
                     out.append(tab("Per-Nurse MAR Compliance",
                                    {"Nurse", "Scheduled", "Administered", "Missed", "Compliance"},
                                    each(L(x, "byNurse"), [](const Json& n) {
                                        return C{k(n, "nurse_name"), k(n, "total"),
                                                 k(n, "administered"), k(n, "missed"),
                                                 k(n, "compliance_rate") + "%"};
                                    })));
                 if (!L(x, "byStatus").isEmpty())
                     out.append(bars("Status Breakdown", _tp(m(x, "byStatus"), "status")));
                 return out;
             }
             if (t == "notes") {
                 // O returns a temporary and m a reference into it. That is sound because the
                 // temporary lives until the end of the full expression, by which time _tp has
                 // built its own list. Storing the reference from m in a variable first would
                 // leave it dangling.
                 out.append(bars("Notes by Type", _tp(m(O(d, "notes"), "byType"), "note_type")));
                 return out;
             }
             out.append(
                 bars("Care Plans by Status", _tp(m(O(d, "carePlans"), "byStatus"), "status")));
             return out;
         },
         {{"mar", "MAR Compliance"}, {"notes", "Notes"}, {"careplans", "Care Plans"}}});
    r.append({"cashier-daily", "Daily Cashbook", money, q("/api/reports/cashier-daily"),
              [](const Json& d, const QString&) {
                  return QList<Stat>{st("Total Collected", _u(m(d, "totalCollected")), green),
                                     st("Other Income", _u(m(d, "totalOtherIncome")), teal),
                                     st("Refunds Paid", _u(m(d, "totalRefunds")), red),
                                     st("Expenditure", _u(m(d, "totalExpenditure")), amber)};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  if (!L(d, "dailyTotals").isEmpty())
                      out.append(tab("Daily Breakdown",
                                     {"Date", "Collected (UGX)", "Payments", "Invoices"},
                                     each(L(d, "dailyTotals"), [](const Json& x) {
                                         // Keeps the first ten characters, so
                                         // "2024-03-05T00:00:00Z" becomes "2024-03-05". The day is
                                         // cut from the text as sent and doesn't go through jd
                                         // like the other dates.
                                         return C{k(x, "day").left(10), _u(m(x, "total")),
                                                  k(x, "payments"), k(x, "invoices")};
                                     })));
                  if (!L(d, "shiftSummary").isEmpty())
                      out.append(tab(
                          "Cashier Shift Summary", {"Cashier", "Status", "Collected", "Opened"},
                          each(L(d, "shiftSummary"), [](const Json& x) {
                              // opened_at is tested for null before it is formatted, so a shift
                              // without an opening time shows a dash.
                              return C{k(x, "cashier_name"), sw(x, "status"), _u(m(x, "collected")),
                                       m(x, "opened_at").is_null() ? QStringLiteral("—")
                                                                   : time(x, "opened_at")};
                          })));
                  return out;
              }});
    r.append(
        {"finance-ext",
         "Finance Extended",
         money,
         q("/api/reports/finance-extended"),
         [](const Json& d, const QString&) {
             // The note is set only when refunds are waiting: 3 gives "3 pending" under the paid
             // amount, and 0 or a missing figure leaves the tile without a note.
             std::optional<QString> pending;
             if (jn(m(d, "pendingRefunds")) > 0)
                 pending = textForm(m(d, "pendingRefunds")) + " pending";
             return QList<Stat>{st("Total Expenditure", _u(m(d, "totalExpenditure")), red),
                                st("Other Income", _u(m(d, "totalOtherIncome")), teal),
                                st("Refunds Paid", _u(m(d, "totalRefundsPaid")), amber, pending),
                                st("Outstanding", _u(m(d, "totalOutstanding")), sky)};
         },
         [](const Json& d, const QString& t) {
             // Shared by the two payer charts, which differ in the member that holds the sum. Sums
             // are rounded to whole shillings, halves away from zero: 1250.5 becomes 1251, which
             // the export writes as "1251.0".
             auto payerBars = [](const JsonList& list, std::string_view key) {
                 Bars b;
                 for (const Json& x : list)
                     b.append({sp(x, "payer"), roundAway(number(x, key))});
                 return b;
             };
             // Each tab has a section of its own, while the tiles above are the same for all four.
             // An id that matches none of the three tests gets the outstanding view at the end.
             if (t == "expenditure") {
                 Bars b;
                 for (const Json& x : L(d, "expendByCategory"))
                     b.append({sp(x, "category"), roundAway(number(x, "total"))});
                 return QList<Sec>{bars("Expenditure by Category", b)};
             }
             if (t == "other-income")
                 return QList<Sec>{tab(
                     "Other Income by Source", {"Source", "Method", "Total (UGX)", "Count"},
                     each(L(d, "otherIncomeBySource"), [](const Json& x) {
                         return C{k(x, "source"), k(x, "method"), _m(m(x, "total")), k(x, "count")};
                     }))};
             if (t == "refunds")
                 return QList<Sec>{
                     tab("Refund Register", {"Invoice", "Amount", "Status", "Requested By", "Date"},
                         each(L(d, "refundRegister"), [](const Json& x) {
                             return C{kd(x, "invoice_number", "—"), _u(m(x, "amount")),
                                      sw(x, "status"), k(x, "requested_by"), date(x, "created_at")};
                         }))};
             return QList<Sec>{bars("Outstanding by Payer Type",
                                    payerBars(L(d, "outstandingByPayer"), "outstanding")),
                               bars("Revenue by Payer Type (Period)",
                                    payerBars(L(d, "revenueByPayer"), "total"))};
         },
         {{"expenditure", "Expenditure"},
          {"other-income", "Other Income"},
          {"refunds", "Refunds"},
          {"outstanding", "Outstanding"}}});
    r.append({"adr-returns",
              "ADR / Returns",
              pharmacySide,
              q("/api/reports/adr-returns"),
              [](const Json& d, const QString& t) {
                  // The reply holds both subjects, and any id other than "adr" shows the returns.
                  // The sections below use the same test, so the tiles and the table stay on one
                  // subject.
                  if (t == "adr") {
                      const Json x = O(d, "adr");
                      return QList<Stat>{st("Total ADRs", _n(m(x, "total")), red),
                                         st("Unique Patients", _n(m(x, "unique_patients")), sky),
                                         st("Severe", _n(m(x, "severe")), red),
                                         st("Flagged on Patient", _n(m(x, "flagged")), amber)};
                  }
                  const Json x = O(d, "returns");
                  return QList<Stat>{st("Total Returns", _n(m(x, "total")), sky),
                                     st("Accepted", _n(m(x, "accepted")), green),
                                     st("Rejected", _n(m(x, "rejected")), red),
                                     st("Pending", _n(m(x, "pending")), amber)};
              },
              [](const Json& d, const QString& t) {
                  QList<Sec> out;
                  if (t == "adr") {
                      const Json x = O(d, "adr");
                      if (!L(x, "recent").isEmpty())
                          out.append(tab(
                              "ADR Records",
                              {"Drug", "Severity", "Reaction", "Patient", "Reported By", "Date"},
                              each(L(x, "recent"), [](const Json& a) {
                                  return C{k(a, "drug_name"),
                                           k(a, "severity"),
                                           kd(a, "reaction_description", ""),
                                           patient(a),
                                           k(a, "reported_by"),
                                           date(a, "created_at")};
                              })));
                      return out;
                  }
                  const Json x = O(d, "returns");
                  if (!L(x, "recent").isEmpty())
                      out.append(tab(
                          "Return Records",
                          {"Drug", "Qty", "Reason", "Status", "Patient", "Requested By", "Date"},
                          each(L(x, "recent"), [](const Json& a) {
                              return C{k(a, "drug_name"),    k(a, "quantity_returned"),
                                       kd(a, "reason", ""),  sw(a, "status"),
                                       patient(a),           k(a, "requested_by"),
                                       date(a, "created_at")};
                          })));
                  return out;
              },
              {{"adr", "ADR"}, {"returns", "Pharmacy Returns"}}});
    // The roles are written out because admin would also let in SITE_ADMIN and MEDICAL_DIRECTOR,
    // which this report across sites leaves out.
    r.append(
        {"org-kpi",
         "Org KPI",
         {"ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN",
          "ACCOUNTANT"},
         [](const QString&, const QString& org, const QString&, const QString&, const QString& fi,
            const QString& ti) {
             // The request is made for the organisation, the second argument, and the site is
             // ignored. The bounds are the instants, encoded because they contain colons.
             return "/api/reports/org-kpi?org_id=" + org + "&from=" + encodeComponent(fi) +
                    "&to=" + encodeComponent(ti);
         },
         [](const Json& d, const QString&) {
             const Json t = O(d, "totals");
             return QList<Stat>{st("Total Revenue", _u(m(t, "revenue")), green),
                                st("Net Revenue", _u(m(t, "netRevenue")), teal),
                                st("Total Expenditure", _u(m(t, "expenditure")), red),
                                st("Total Visits", _n(m(t, "visits")), sky),
                                st("Total Admissions", _n(m(t, "admissions")), violet),
                                st("Outstanding", _u(m(t, "outstanding")), amber)};
         },
         [](const Json& d, const QString&) {
             return QList<Sec>{tab(
                 "Site-by-Site Comparison",
                 {"Site", "OPD", "Admits", "Revenue (UGX)", "Expenditure", "Net", "Outstanding"},
                 each(L(d, "sites"), [](const Json& x) {
                     return C{k(x, "site_name") + " (" + k(x, "site_code") + ")",
                              k(x, "opd_visits"),
                              k(x, "admissions"),
                              _u(m(x, "revenue")),
                              _u(m(x, "expenditure")),
                              _u(m(x, "netRevenue")),
                              jn(m(x, "outstanding")) > 0 ? _u(m(x, "outstanding")) : "—"};
                 }))};
         },
         {},
         true});
    // Has no tiles or sections of its own. exportRows recognises the report by this id, so the id
    // must be changed in both places together.
    r.append({"staff-activity", "Staff Activity", admin(), q("/api/reports/staff-activity-records"),
              noStats, noSecs});
    // The roles are written out because MEDICAL_DIRECTOR, which admin holds, isn't among them.
    // proposed also looks for this id, to start the period at the quarter.
    r.append({"hiv-cohort",
              "HIV / ART",
              {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN",
               "PLATFORM_SUPPORT_ADMIN", "DOCTOR", "NURSE_MANAGER", "CONSULTANT",
               "CLINICAL_OFFICER", "MEDICAL_OFFICER"},
              [](const QString& site, const QString&, const QString& from, const QString& to,
                 const QString&, const QString&) {
                  // The period goes out as quarter_start and quarter_end, taken from the plain
                  // from and to values.
                  return "/api/hiv/cohort-summary?quarter_start=" + from + "&quarter_end=" + to +
                         "&site_id=" + site;
              },
              [](const Json& d, const QString&) {
                  // Kept apart from the counts, because _n would turn a missing rate into "0%",
                  // which reads as a real result. Null shows a dash instead.
                  const Json& rate = m(d, "vlSuppressionRate");
                  return QList<Stat>{
                      st("Total Ever Enrolled", _n(m(d, "totalEverEnrolled")), sky),
                      st("Currently Active on ART", _n(m(d, "currentlyActive")), green),
                      st("New This Quarter", _n(m(d, "newThisQuarter")), blue),
                      st("Lost to Follow-Up", _n(m(d, "lostToFollowUp")), amber),
                      st("Deaths", _n(m(d, "dead")), red),
                      st("Transferred Out", _n(m(d, "transferredOut")), violet),
                      st("TB / HIV Co-infected", _n(m(d, "tbCoinfected")), red),
                      st("PMTCT / ANC Linked", _n(m(d, "pmtctLinked")), pink),
                      st("First-Line Regimen", _n(m(d, "onFirstLine")), green),
                      st("Second-Line Regimen", _n(m(d, "onSecondLine")), amber),
                      st("Third-Line Regimen", _n(m(d, "onThirdLine")), red),
                      st("Virally Suppressed", _n(m(d, "vlSuppressed")), teal),
                      st("VL Suppression Rate", rate.is_null() ? "—" : textForm(rate) + "%", teal),
                      st("CD4 < 200 cells/mm³", _n(m(d, "cd4Below200")), red)};
              },
              [](const Json& d, const QString&) {
                  QList<Sec> out;
                  if (!L(d, "regimenBreakdown").isEmpty())
                      out.append(
                          tab("Regimen Distribution", {"Regimen", "Line", "Patients"},
                              each(L(d, "regimenBreakdown"), [](const Json& x) {
                                  return C{k(x, "regimenName"), k(x, "regimenLine"), k(x, "count")};
                              })));
                  return out;
              },
              {},
              true});
    return r;
}
} // namespace

// Built on the first call and not changed afterwards. The pointers handed out by repById and
// visible point into this list, so they stay valid while the program runs and the caller must not
// delete them.
const QList<Rep>& reps() {
    static const QList<Rep> all = build();
    return all;
}

// Returns null for an unknown id, so callers must test the result before using it.
const Rep* repById(const QString& id) {
    for (const Rep& r : reps())
        if (r.id == id)
            return &r;
    return nullptr;
}

// Without a role the whole catalogue is returned; with one, just the reports that list it, in
// catalogue order. A role that no report lists gets an empty list.
QList<const Rep*> visible(const std::optional<QString>& role) {
    QList<const Rep*> out;
    for (const Rep& r : reps())
        if (!role || r.roles.contains(*role))
            out.append(&r);
    return out;
}

// Strings are returned as they are, because dump would put quotation marks around them. Other
// values use their JSON form, so 12.5 gives "12.5" and true gives "true". Null gives the word
// "null", so callers that want a blank, a dash or a zero must test for it first.
QString textForm(const Json& v) {
    if (v.is_null())
        return QStringLiteral("null");
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// For counts where a missing member means none. Use _s where missing should look different from
// zero.
QString _n(const Json& v) {
    return v.is_null() ? QStringLiteral("0") : textForm(v);
}

QString _s(const Json& v) {
    return v.is_null() ? QStringLiteral("—") : textForm(v);
}

// Gives the amount without a currency, for columns whose header names it. _u adds "UGX " in front
// for tiles and other cells.
QString _m(const Json& v) {
    return jfmt(jn(v));
}

QString _u(const Json& v) {
    return QStringLiteral("UGX ") + _m(v);
}

// Minutes below 60 are rounded to whole minutes and longer times go to hours with one decimal. So
// 90 gives "1.5 hrs", 100 gives "1.7 hrs" and 120 gives "2.0 hrs", since barNumber keeps a
// decimal. The limit is tested before rounding, so 59.6 shows as "60 min".
QString _mins(const Json& v) {
    if (v.is_null())
        return QStringLiteral("—");
    const double x = jn(v);
    if (x < 60)
        return QString::number(static_cast<long long>(std::round(x))) + QStringLiteral(" min");
    const double h = std::round(x / 60.0 * 10.0) / 10.0;
    return barNumber(h) + QStringLiteral(" hrs");
}

// Turns a list of records into bars, with the label from the member named by key and the figure
// from count. A count sent as text is parsed, and a missing or unreadable one becomes 0, so the
// record keeps its bar.
Bars _tp(const Json& list, const std::string& key) {
    Bars out;
    for (const Json& r : jl(list)) {
        const Json& label = jv(r, key);
        const Json& c = jv(r, "count");
        double n = 0;
        if (c.is_number())
            n = c.get<double>();
        else if (!c.is_null()) {
            bool ok = false;
            const double x = textForm(c).trimmed().toDouble(&ok);
            n = ok ? x : 0;
        }
        const QString text = label.is_null() ? QString() : textForm(label);
        // Status codes have their own wording, chosen by the name of the key. Other labels change
        // only if they contain an underscore, so a test or drug name without one stays as sent.
        out.append({key == "status" ? statusWord(text) : spacedWords(text), n});
    }
    return out;
}

// Qt already leaves letters, digits, hyphen, full stop, underscore and tilde alone. The extra
// characters given here bring the result in line with JavaScript's encodeURIComponent. A colon
// becomes %3A, so "21:00" turns into "21%3A00". The encoded bytes are plain ASCII, which is why
// fromLatin1 is enough.
QString encodeComponent(const QString& v) {
    return QString::fromLatin1(QUrl::toPercentEncoding(v, "!~*'()"));
}

// Starts the query itself, so the path must not already contain a question mark. The instants are
// encoded here and must be passed in raw, or they would be encoded twice.
QString _q(const QString& path, const QString& site, const QString& fromInstant,
           const QString& toInstant) {
    return path + QStringLiteral("?site_id=") + site + QStringLiteral("&from=") +
           encodeComponent(fromInstant) + QStringLiteral("&to=") + encodeComponent(toInstant);
}

// Month and day are padded to two digits, so 5 March 2024 gives "2024-03-05". utcInstant reads
// dates in this form.
QString ymd(const QDate& d) {
    return QString::number(d.year()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
           QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
}

// Returns the first and last day of a period, both included. The current time is an argument, so
// the result depends on nothing but the code and the moment given.
QPair<QDate, QDate> preset(const QString& code, const QDateTime& now) {
    // Whole hours back on the local clock, as the presets count them.
    auto back = [&now](qint64 hours) { return now.addSecs(-hours * 3600).date(); };
    const QDate today = now.date();
    const int w = today.dayOfWeek(); // 1 Monday .. 7 Sunday
    const int y = today.year(), mo = today.month();
    if (code == QLatin1String("0"))
        return {today, today};
    if (code == QLatin1String("1"))
        return {back(24), back(24)};
    // Goes back to Monday: on a Wednesday w is 3, so the start is 48 hours back, and on a Monday
    // it is today.
    if (code == QLatin1String("this-week"))
        return {back((w - 1) * 24), today};
    if (code == QLatin1String("last-week")) {
        // On a Wednesday w + 6 is 9, and nine days back is the Monday of the week before; six days
        // on is its Sunday. From 13 March 2024 that gives 4 to 10 March. The cast makes the
        // product a 64-bit one.
        const QDateTime t = now.addSecs(-qint64(w + 6) * 24 * 3600);
        return {t.date(), t.addSecs(6 * 24 * 3600).date()};
    }
    if (code == QLatin1String("this-month") || code == QLatin1String("theatre-month"))
        return {QDate(y, mo, 1), today};
    if (code == QLatin1String("last-month") || code == QLatin1String("theatre-last-month")) {
        // Working from the first of this month avoids month lengths and the turn of the year. In
        // March 2024 it gives 1 to 29 February, and in January it gives the whole of December of
        // the year before.
        const QDate first(y, mo, 1);
        return {first.addMonths(-1), first.addDays(-1)};
    }
    // Integer division finds the quarter's first month: for August, (8 - 1) / 3 is 2, times 3 plus
    // 1 is 7, so the period starts on 1 July.
    if (code == QLatin1String("this-quarter"))
        return {QDate(y, (mo - 1) / 3 * 3 + 1, 1), today};
    if (code == QLatin1String("theatre-90"))
        return {back(90 * 24), today};
    if (code == QLatin1String("theatre-year"))
        return {QDate(y, 1, 1), today};
    // Any other code is read as a number of days back, so "7" runs from seven days ago to today.
    // Text that isn't a number counts as 0 and gives today alone. The named codes must therefore
    // be tested before this point.
    bool ok = false;
    const int n = code.toInt(&ok);
    return {back(qint64(ok ? n : 0) * 24), today};
}

// Takes the day in the local time zone, at its first or last second. Three hours ahead of UTC,
// "2024-03-05" starts at "2024-03-04T21:00:00.000Z" and ends at "2024-03-05T20:59:59.000Z". Text
// that isn't an ISO date gives an empty string.
QString utcInstant(const QString& date, bool endOfDay) {
    const QDate d = QDate::fromString(date, Qt::ISODate);
    const QDateTime local(d, endOfDay ? QTime(23, 59, 59) : QTime(0, 0, 0));
    // The Z in the format is just a letter and converts nothing, so toUTC has to come first or a
    // local time would be labelled as UTC.
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The period offered when a report is opened. Reports without monthStart get today alone. Others
// start on the first of the month, except the HIV cohort, which starts at its quarter: in August
// that is 1 July.
QPair<QDate, QDate> proposed(const Rep& rep, const QDate& today) {
    if (!rep.monthStart)
        return {today, today};
    if (rep.id == QLatin1String("hiv-cohort"))
        return {QDate(today.year(), (today.month() - 1) / 3 * 3 + 1, 1), today};
    return {QDate(today.year(), today.month(), 1), today};
}

// Adds the label of the chosen tab, so the nursing report with "mar" is titled "Nursing / MAR -
// MAR Compliance". A report without tabs, or an id that matches none, keeps the plain title.
QString title(const Rep& rep, const QString& tab) {
    for (const auto& [id, label] : rep.tabs)
        if (id == tab)
            return rep.title + QStringLiteral(" - ") + label;
    return rep.title;
}

// Turns each run of characters other than ASCII letters and digits into one hyphen. "Nursing / MAR
// - MAR Compliance" for March 2024 gives "nursing-mar-mar-compliance-2024-03-01-to-2024-03-31".
// The dates are added as they are, so they must already be fit for a file name.
QString fileBase(const QString& t, const QString& from, const QString& to) {
    QString base;
    bool run = false;
    for (QChar c : t) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) {
            base += c;
            run = false;
        } else if (!run) {
            // run is set after the first such character and cleared by the next letter or digit,
            // which is how " / " becomes one hyphen and not three.
            base += QLatin1Char('-');
            run = true;
        }
    }
    return base.toLower() + QLatin1Char('-') + from + QStringLiteral("-to-") + to;
}

// A cell is quoted only when it holds a comma, a quotation mark or a line feed, and marks inside
// it are doubled: Ward "A", east becomes "Ward ""A"", east". The copy is needed because replace
// changes the string it is called on.
QString csvCell(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The ampersand goes first, since the later replacements insert ampersands of their own that would
// otherwise be escaped again. Quotation marks are left alone, so the result is for text between
// elements and not for attribute values.
QString esc(const QString& text) {
    return QString(text)
        .replace(QStringLiteral("&"), QStringLiteral("&amp;"))
        .replace(QStringLiteral("<"), QStringLiteral("&lt;"))
        .replace(QStringLiteral(">"), QStringLiteral("&gt;"));
}

// Writes a number with the fewest digits that keep its value and at least one decimal: 1.5 stays
// "1.5" and 12 becomes "12.0".
QString barNumber(double v) {
    QString t = QString::number(v, 'g', 17);
    // The shortest form that reads back as the same number.
    for (int p = 1; p <= 17; ++p) {
        const QString s = QString::number(v, 'g', p);
        // The first precision that reads back equal wins. For 12, one digit gives "1e+01", which
        // is 10 and fails, and two digits give "12". Seventeen digits are enough for any finite
        // double.
        if (s.toDouble() == v) {
            t = s;
            break;
        }
    }
    // Round numbers pass the test in exponent form: 100 is found at one digit as "1e+02". It is
    // written again without the exponent, as "100", and then gets its ".0".
    if (t.contains(QLatin1Char('e'))) {
        t = QString::number(v, 'f', 0);
    }
    if (!t.contains(QLatin1Char('.')))
        t += QStringLiteral(".0");
    return t;
}

// Flattens a report into one grid that csvText and printPage both read, where an empty row
// separates sections and a row of one cell is a title. The tab must be the one on view, since
// stats and secs choose their content by it.
QList<QStringList> exportRows(const Rep& rep, const Json& data, const QString& tab) {
    QList<QStringList> out;
    // This report has no tiles or sections, so its records become one table here, without the
    // metric rows. A reply without records still gives the header row.
    if (rep.id == QLatin1String("staff-activity")) {
        out.append(
            QStringList{"Staff", "Role", "Activity", "Patient", "Visit Code", "Date / Time"});
        for (const Json& r : L(data, "records"))
            out.append(QStringList{kd(r, "staffName", ""), roleWordOf(r, "staffRole"),
                                   sp(r, "activityType"), kd(r, "patientName", ""),
                                   kd(r, "visitCode", ""), jd(m(r, "createdAt"), {.time = true})});
        return out;
    }
    out.append(QStringList{"Metric", "Value"});
    for (const Stat& s : rep.stats(data, tab))
        out.append(QStringList{s.label, s.value});
    for (const Sec& s : rep.secs(data, tab)) {
        // The empty row and the one-cell title are signals to printPage as well as layout. A table
        // with a single column would break the scheme, as its header and rows would be taken for
        // titles, so tables need at least two columns.
        out.append(QStringList{});
        out.append(QStringList{s.title});
        if (s.isBars()) {
            // Bars have no headers of their own, so these two are supplied. The values go through
            // barNumber, which is why a count of 12 is exported as "12.0".
            out.append(QStringList{"Name", "Count"});
            for (const auto& [label, v] : s.bars)
                out.append(QStringList{label, barNumber(v)});
        } else {
            out.append(s.cols);
            for (const QStringList& row : s.rows)
                out.append(row);
        }
    }
    return out;
}

// Joins cells with commas and rows with CR LF, without a line break after the last row. An empty
// row becomes a blank line, which keeps the sections apart in a spreadsheet.
QString csvText(const QList<QStringList>& rows) {
    QStringList lines;
    for (const QStringList& r : rows) {
        QStringList cells;
        for (const QString& c : r)
            cells << csvCell(c);
        lines << cells.join(QLatin1Char(','));
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Builds a complete HTML page from the grid made by exportRows, with the style inside it so that
// it needs no other file. Every text that comes from outside passes through esc before it is
// added.
QString printPage(const QString& siteName, const QString& t, const QString& from, const QString& to,
                  const QList<QStringList>& rows, const QDateTime& generated) {
    QString h = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
                esc(t) +
                QStringLiteral(
                    "</title><style>body{font-family:Arial,sans-serif;margin:20px;font-size:12px}"
                    "h1{margin:0 0 4px;font-size:18px;color:#0e7490}p{margin:0 0 12px;color:#555}"
                    "table{width:100%;border-collapse:collapse;margin-bottom:14px}th,td{border:1px "
                    "solid #ccc;padding:4px 8px;text-align:left}th{background:#0e7490;color:#fff}"
                    "tr:nth-child(even) td{background:#f0f9ff}h2{font-size:14px;margin:14px 0 "
                    "6px}</style></head><body>");
    h += QStringLiteral("<h1>") + esc(siteName) + QStringLiteral("</h1><p>") + esc(t) +
         QStringLiteral(" &nbsp;|&nbsp; Period: ") + esc(dayDateOf(from)) + QStringLiteral(" → ") +
         esc(dayDateOf(to)) + QStringLiteral(" &nbsp;|&nbsp; Generated: ") +
         esc(dayDateTime(generated)) + QStringLiteral("</p>");
    // True while a table has been started and not closed. It also tells a header from a data row:
    // the first row of several cells met while this is false opens a table and becomes its header,
    // and those after it are data.
    bool open = false;
    for (const QStringList& r : rows) {
        if (r.isEmpty()) {
            if (open)
                h += QStringLiteral("</table>");
            open = false;
        } else if (r.size() == 1) {
            // A title normally follows an empty row, which has already closed the table. The test
            // here also covers a title that comes straight after data rows, so a heading doesn't
            // land inside a table.
            if (open)
                h += QStringLiteral("</table>");
            h += QStringLiteral("<h2>") + esc(r.first()) + QStringLiteral("</h2>");
            open = false;
        } else if (!open) {
            h += QStringLiteral("<table><tr>");
            for (const QString& c : r)
                h += QStringLiteral("<th>") + esc(c) + QStringLiteral("</th>");
            h += QStringLiteral("</tr>");
            open = true;
        } else {
            h += QStringLiteral("<tr>");
            for (const QString& c : r)
                h += QStringLiteral("<td>") + esc(c) + QStringLiteral("</td>");
            h += QStringLiteral("</tr>");
        }
    }
    // The grid doesn't end with an empty row, so the last table is still open here and has to be
    // closed.
    if (open)
        h += QStringLiteral("</table>");
    h += QStringLiteral("</body></html>");
    return h;
}

// Keeps the rows in which some cell contains the search text, ignoring case, and leaves their
// order as it was. The text is matched as typed, spaces included, and within one cell at a time,
// so words spread over two cells don't match.
QList<QStringList> searched(const QList<QStringList>& rows, const QString& search) {
    if (search.isEmpty())
        return rows;
    const QString needle = search.toLower();
    QList<QStringList> out;
    for (const QStringList& r : rows)
        for (const QString& c : r)
            if (c.toLower().contains(needle)) {
                out.append(r);
                // Stops at the first matching cell, so a row with several matches is added once.
                break;
            }
    return out;
}

} // namespace reports
