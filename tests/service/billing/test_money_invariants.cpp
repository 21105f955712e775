// The money model held to its invariants: seeded random sequences of charges, payments, line
// removals and corrections, un-bills, laboratory and radiology cancellations, refunds, claims
// and voids run through the real routes, and after every step every invoice of the sequence is
// checked: its total is the sum of its live lines, what was paid is the payments less the
// refunds, its status follows from them, no balance is below zero, and a refused step changed
// nothing. At the end the cashbook of the run's window equals the payments less the refunds by
// method.
//
// The default seed is fixed; VELMORA_MONEY_SEED runs or replays another (each sequence prints its
// own, which replays it alone with VELMORA_MONEY_RUNS=1); VELMORA_MONEY_RUNS sets how many
// sequences run; VELMORA_MONEY_STEPS
// ("0,3,4") keeps only these steps of each sequence, as a shortened failure prints them;
// VELMORA_MONEY_LOG prints every sequence's steps.
#include "service_session.h"

#include <httplib.h>

#include <QDateTime>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

// approval() sends this with the supervisor's email, so it has to be the password that account was
// given when the clinic was set up.
constexpr const char* kStaffPassword = "Staff-Passw0rd!9";

// Status 0 means that no HTTP answer came at all. The body can also be a discarded JSON value,
// when the answer was not JSON, so read it through str and num or test is_object first.
struct Reply {
    int status = 0;
    Json body;
};

// One connection to the service per worker thread.
class Client {
public:
    Client(int port, std::string desktopToken)
        : _http("127.0.0.1", port), _desktop(std::move(desktopToken)) {
        // A sequence sends dozens of small requests one after another, so the connection is kept
        // open between them.
        _http.set_keep_alive(true);
        // A body sent after its head must not wait for the head's acknowledgement.
        _http.set_tcp_nodelay(true);
        // A request that outlasts these limits yields no result. call() then returns status 0, and
        // a step reports that as a violation just like a 5xx.
        _http.set_read_timeout(120, 0);
        _http.set_write_timeout(60, 0);
    }

    // GET drops the body, and a method other than the four named goes out as DELETE. DELETE
    // carries its body too, because voiding a line or cancelling an order sends its reason that
    // way.
    Reply call(const std::string& method, const std::string& path, const std::string& token,
               const Json& body = nullptr) {
        httplib::Headers h = {{"x-desktop-token", _desktop}, {"authorization", "Bearer " + token}};
        // A null body becomes empty text, not the JSON word null.
        const std::string text = body.is_null() ? std::string() : body.dump();
        const char* type = "application/json";
        httplib::Result r = method == "GET"     ? _http.Get(path, h)
                            : method == "POST"  ? _http.Post(path, h, text, type)
                            : method == "PUT"   ? _http.Put(path, h, text, type)
                            : method == "PATCH" ? _http.Patch(path, h, text, type)
                                                : _http.Delete(path, h, text, type);
        Reply out;
        if (!r)
            return out; // status 0: no answer
        out.status = r->status;
        // Exceptions are off, so an answer that is not JSON gives a discarded value. is_object is
        // false for it, and the readers below then return empty text or 0 instead of throwing on a
        // worker thread.
        out.body = Json::parse(r->body, nullptr, false);
        return out;
    }

private:
    httplib::Client _http;
    std::string _desktop;
};

// A field that is missing, null or not text reads as empty. orders() leans on this: an
// invoiceItemId that is null and one that is absent both mean that no line is held.
std::string str(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key) || !v[key].is_string())
        return {};
    return v[key].get<std::string>();
}

// Accepts an amount written as a number or as text, so 12.5 and "12.5" read the same. A missing
// field reads as 0, and so does text that does not start with a number.
double num(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key))
        return 0;
    const Json& x = v[key];
    if (x.is_number())
        return x.get<double>();
    if (x.is_string())
        return std::atof(x.get<std::string>().c_str());
    return 0;
}

// Rounds to two decimals, with halves going away from zero: 1.125 becomes 112.5, then 113, then
// 1.13.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// Equal to within half of the second decimal. Sums of doubles such as 0.1 + 0.2 still match 0.3,
// while 10.00 and 10.01 differ.
bool same(double a, double b) {
    return std::fabs(a - b) < 0.005;
}

// Text for the failure messages: 1250.5 gives 1250.50, while 4000 gives 4000 because a .00 ending
// is cut.
std::string amount(double v) {
    std::ostringstream o;
    o.precision(2);
    o << std::fixed << v;
    std::string s = o.str();
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".00") == 0)
        s.resize(s.size() - 3);
    return s;
}

// The order of the values matters, because kindName uses them as an index. A new kind needs its
// name at the same position, an entry in weights() or it is never drawn, and a case in step().
enum class Kind {
    NewInvoice,
    Charge,
    Pay,
    RemoveLine,
    VoidLine,
    ReduceQty,
    Refund,
    FinanceRefund,
    Void,
    Split,
    Claim,
    ClaimStatus,
    LabOrder,
    LabCharge,
    LabCancel,
    RadOrder,
    RadInvoice,
    RadCancel,
    Prescribe,
    RxBill,
    RxUnbill,
    RxCancel,
};

// Relative chances before a theme is applied. They add up to 34, so a payment is drawn 5 times in
// 34. generate() walks the list in this order, so changing an entry or the order changes which
// steps an existing seed stands for.
const std::vector<std::pair<Kind, int>>& weights() {
    static const std::vector<std::pair<Kind, int>> w = {
        {Kind::NewInvoice, 1}, {Kind::Charge, 4},    {Kind::Pay, 5},       {Kind::RemoveLine, 2},
        {Kind::VoidLine, 1},   {Kind::ReduceQty, 1}, {Kind::Refund, 3},    {Kind::FinanceRefund, 1},
        {Kind::Void, 1},       {Kind::Split, 1},     {Kind::Claim, 1},     {Kind::ClaimStatus, 2},
        {Kind::LabOrder, 1},   {Kind::LabCharge, 1}, {Kind::LabCancel, 1}, {Kind::RadOrder, 1},
        {Kind::RadInvoice, 1}, {Kind::RadCancel, 1}, {Kind::Prescribe, 1}, {Kind::RxBill, 2},
        {Kind::RxUnbill, 1},   {Kind::RxCancel, 1}};
    return w;
}

// One name per Kind, in the order of the enum. They appear in the log and are the keys of the
// success counts.
const char* kindName(Kind k) {
    static const char* names[] = {
        "new-invoice", "charge",      "pay",        "remove-line", "void-line",   "reduce-qty",
        "refund",      "cash-refund", "void",       "split",       "claim",       "claim-status",
        "lab-order",   "lab-charge",  "lab-cancel", "rad-order",   "rad-invoice", "rad-cancel",
        "prescribe",   "rx-bill",     "rx-unbill",  "rx-cancel"};
    return names[static_cast<int>(k)];
}

// A step holds raw picks; what they pick (which invoice, line, amount) is decided against the
// state when it runs, so a shortened sequence still means something.
struct Step {
    Kind kind;
    // Three independent numbers, reduced with a modulo where they are used. For most kinds a picks
    // the invoice or the order, while b and c pick the line, amount, price or method.
    std::uint32_t a, b, c;
};

// One SplitMix64 step. Each operation in it can be undone on 64 bits, so different inputs give
// different outputs, and sequences 1, 2, 3 and so on of one run never share a seed.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Each sequence leans on one road, so that its orders, charges, payments and changes meet in
// a handful of steps; every other kind of step may still come.
const std::vector<std::vector<Kind>>& themes() {
    using K = Kind;
    // The first draw of generate() takes one of these by modulo, so adding or removing a theme
    // changes the steps of existing seeds.
    static const std::vector<std::vector<Kind>> t = {
        {K::Charge, K::Pay, K::RemoveLine, K::VoidLine, K::ReduceQty, K::Refund, K::Void},
        {K::Prescribe, K::RxBill, K::RxUnbill, K::RxCancel, K::Pay, K::FinanceRefund},
        {K::LabOrder, K::LabCharge, K::LabCancel, K::Pay, K::FinanceRefund},
        {K::RadOrder, K::RadInvoice, K::RadCancel, K::Pay, K::FinanceRefund},
        {K::Charge, K::Split, K::Claim, K::ClaimStatus, K::Void, K::Pay},
        {K::NewInvoice, K::Charge, K::Pay, K::Refund, K::FinanceRefund}};
    return t;
}

// Depends on the seed alone. once(), shorten() and the workers each call it again for the same
// seed and count on getting the same steps. Plain modulo is used because the engine's output is
// fixed by the C++ standard, while the results of the standard distributions may differ between
// libraries.
std::vector<Step> generate(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto& theme = themes()[rng() % themes().size()];
    std::vector<std::pair<Kind, int>> weighted = weights();
    // The theme's kinds weigh eight times as much and the rest stay possible. In the laboratory
    // theme the favoured weights 1, 1, 1, 5 and 1 grow from 9 to 72, the others keep 25, and about
    // three draws in four follow the theme.
    for (auto& [k, w] : weighted)
        if (std::find(theme.begin(), theme.end(), k) != theme.end())
            w *= 8;
    int total = 0;
    for (const auto& [k, w] : weighted)
        total += w;
    // Five to ten steps.
    const int n = 5 + static_cast<int>(rng() % 6);
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) {
        // Walks the weights, taking each off the pick until the pick falls inside one. With the
        // plain weights, a pick of 3 passes new-invoice (1), leaves 2, and lands in charge (4).
        // The pick is below the total, so the loop always finds a kind.
        int pick = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
        Kind kind = Kind::Charge;
        for (const auto& [k, w] : weighted) {
            if (pick < w) {
                kind = k;
                break;
            }
            pick -= w;
        }
        // Values in a braced list are evaluated from left to right, which fixes which draw becomes
        // a, b and c. As arguments of an ordinary function call they could be drawn in another
        // order and a seed would change its meaning.
        steps.push_back({kind, static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                         static_cast<std::uint32_t>(rng())});
    }
    return steps;
}

// Filled by Clinic::start before the workers exist and only read afterwards, so the threads share
// it without a lock.
struct Tokens {
    std::string accountant, doctor, pharmacist, admin;
    std::string supervisorEmail, siteId;
};

// What the run's money should be, by method: payments less refunds.
struct Ledger {
    // The two workers of a clinic add their sequences at the same time. cashbook() reads without
    // the lock, which holds because it runs after the workers have been joined.
    std::mutex lock;
    // Net figures, which may be negative: refunds go out by WALLET, a method no payment step uses.
    std::map<std::string, double> byMethod;
    // Gross figures, both positive, to compare with the cashbook's two totals.
    double payments = 0, refunds = 0;
    void add(const std::map<std::string, double>& m, double pay, double ref) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [k, v] : m)
            byMethod[k] += v;
        payments += pay;
        refunds += ref;
    }
};

// The kind is also a key: the test keeps one sequence for each kind, and shorten() goes on only
// while the same kind comes back. Ids and amounts therefore belong in the detail, or each failure
// would count as a different one.
struct Violation {
    std::string kind;   // the invariant broken, one sentence
    std::string detail; // the figures
};

// One sequence on its own patient, visit and scheme.
class Run {
public:
    // The approval belongs to the worker and outlives the run, so one that a sequence left unused
    // serves the next sequence.
    Run(Client& http, const Tokens& t, std::string& approval)
        : _h(http), _t(t), _approval(approval) {}

    // Net by method, like the ledger it is added to.
    std::map<std::string, double> byMethod;
    double payments = 0, refunds = 0;
    // One entry for each step that was kept, including those that found nothing to act on. Its
    // length decides which failing sequence counts as the shortest.
    std::vector<std::string> log;
    std::map<std::string, int> succeeded; // step kind -> 2xx count

    // Each step runs, the invoices are read again, a refused step is compared with the state
    // before it, and then the invariants are checked; the first violation ends the sequence. An
    // empty keep means all steps. Otherwise it needs one entry for each step, because it is
    // indexed without a bounds check.
    std::optional<Violation> run(const std::vector<Step>& steps, const std::vector<bool>& keep) {
        if (auto v = setup())
            return v;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!keep.empty() && !keep[i])
                continue;
            // The step keeps its original number even when others are left out, so the numbers in
            // the log are those that VELMORA_MONEY_STEPS takes.
            _line = "#" + std::to_string(i) + " " + kindName(steps[i].kind) + " ";
            // These are copies, because refresh() overwrites the snapshots and appends to the list
            // of invoices.
            const auto before = _snap;
            const auto invoicesBefore = _invoices;
            _refused = false;
            _ran = true;
            if (auto v = step(steps[i]))
                return finish(v);
            // No request was sent, so there is nothing to read or check again.
            if (!_ran) {
                log.push_back(_line + "(nothing to act on)");
                continue;
            }
            log.push_back(_line);
            // Counted under the kind that was drawn, even if prerequisite() turned the step into
            // another; the log line names both.
            if (!_refused)
                ++succeeded[kindName(steps[i].kind)];
            // Only these roads raise invoices; the others are read without listing them.
            const bool mayRaise =
                _acted == Kind::NewInvoice || _acted == Kind::RadInvoice || _acted == Kind::RxBill;
            // After the other steps only known invoices are read. One that such a step raised
            // shows up at the next listing, at the latest in the one at the end.
            if (auto v = refresh(mayRaise))
                return finish(v);
            if (_refused) {
                if (_invoices != invoicesBefore)
                    return finish(Violation{"a refused step raised an invoice", _line});
                // Walks the invoices known before the step. The whole detail is compared and not
                // just the figures, so a changed line, payer or payment counts too.
                for (const auto& [id, inv] : before)
                    if (strip(inv) != strip(_snap[id]))
                        return finish(Violation{"a refused step changed an invoice",
                                                _line + "\n    before " + strip(inv).dump() +
                                                    "\n    after  " + strip(_snap[id]).dump()});
            }
            if (auto v = check())
                return finish(v);
        }
        // Lists the invoices once more, so that one raised by a step that did not trigger a
        // listing is still held to the invariants.
        _line = "end ";
        if (auto v = refresh(true))
            return finish(v);
        return finish(check());
    }

private:
    Client& _h;
    const Tokens& _t;
    std::string& _approval;
    std::string _patient, _visit, _scheme;
    // Entries are only appended, so an index keeps naming the same invoice throughout the
    // sequence, both in pickInvoice and in the messages of check().
    std::vector<std::string> _invoices;         // in the order they were found
    std::map<std::string, Json> _snap;          // invoice id -> detail as last read
    // Kept from the requests the service accepted and never read back from it, so check() has a
    // figure of its own to compare with totalPaid.
    std::map<std::string, double> _paid;        // invoice id -> payments less refunds made here
    std::set<std::string> _voided;              // invoices voided here
    std::map<std::string, std::string> _claims; // claim id -> its invoice
    std::map<std::string, std::string> _claimStatus;
    // Copied from the snapshot read before the claim was made. A later claim on the same invoice
    // replaces it.
    std::map<std::string, Json> _claimedPayers;             // invoice -> payers when claimed
    std::vector<std::pair<std::string, std::string>> _labs; // order id, test name
    std::vector<std::string> _rads, _rxs;
    std::map<std::string, std::string> _orderState; // order id -> status and its line
    // The log line of the current step. Each call() appends its request and answer, so a finance
    // refund shows up to three requests on one line.
    std::string _line;
    bool _refused = false, _ran = true;
    Kind _acted = Kind::Charge; // the step's kind once its prerequisite is known

    // Marks the step that broke the invariant. A failure during the step comes before its line is
    // logged, so the line is added here; a failure found later extends the entry that is already
    // there.
    std::optional<Violation> finish(std::optional<Violation> v) {
        if (!v)
            return v;
        if (!log.empty() && log.back() == _line)
            log.back() += "  <-- " + v->kind;
        else
            log.push_back(_line + "  <-- " + v->kind);
        return v;
    }

    // Takes a copy, so the snapshot stays whole. The three fields removed may differ without
    // counting as a change to the invoice.
    static Json strip(Json inv) {
        for (const char* k : {"visit", "patient", "siteName"})
            inv.erase(k);
        return inv;
    }

    // A call of a step: a 5xx or no answer is a violation; a 4xx marks the step refused.
    std::optional<Violation> call(Reply& out, const std::string& method, const std::string& path,
                                  const std::string& token, const Json& body = nullptr) {
        out = _h.call(method, path, token, body);
        // Only the copy for the log hides the approval token; the request above went out with the
        // real one.
        Json shown = body;
        if (shown.is_object() && shown.contains("supervisorToken"))
            shown["supervisorToken"] = "(approval)";
        _line += method + " " + path + (shown.is_null() ? "" : " " + shown.dump()) + " -> " +
                 std::to_string(out.status);
        // A refusal is a normal outcome here, since many steps ask for too much on purpose. The
        // flag makes run() demand that nothing changed, and tells the step not to count any money.
        if (out.status >= 400 && out.status < 500) {
            _refused = true;
            _line += " " + str(out.body, "code");
        }
        _line += "; ";
        if (out.status == 0 || out.status >= 500)
            return Violation{"a step failed with " + std::to_string(out.status) +
                                 " instead of an answer",
                             out.body.is_object() ? out.body.dump() : std::string()};
        return std::nullopt;
    }

    // Stricter than call(): setup has nothing that may rightly be refused, so any status outside
    // 2xx ends the sequence.
    std::optional<Violation> setupCall(Reply& r, const std::string& method, const std::string& path,
                                       const std::string& token, const Json& body) {
        r = _h.call(method, path, token, body);
        if (r.status < 200 || r.status >= 300)
            return Violation{"the sequence's setup was refused",
                             method + " " + path + " -> " + std::to_string(r.status) + " " +
                                 (r.body.is_object() ? r.body.dump() : std::string())};
        return std::nullopt;
    }

    // The patient is new, so the patient's invoice list holds only what this sequence raised. The
    // first invoice gets a line of 10,000, which gives a payment or refund drawn as the first step
    // something to work on.
    std::optional<Violation> setup() {
        Reply r;
        if (auto v = setupCall(r, "POST", "/api/patients", _t.admin,
                               {{"firstName", "Money"}, {"lastName", "Walk"}, {"sex", "F"}}))
            return v;
        _patient = str(r.body, "id");
        if (auto v = setupCall(
                r, "POST", "/api/visits", _t.admin,
                {{"patientId", _patient}, {"visitType", "EMERGENCY"}, {"siteId", _t.siteId}}))
            return v;
        _visit = str(r.body, "id");
        if (auto v = setupCall(r, "POST", "/api/schemes", _t.accountant,
                               {{"name", "Plan " + _patient.substr(0, 8)}}))
            return v;
        _scheme = str(r.body, "id");
        if (auto v = setupCall(r, "POST", "/api/invoices", _t.accountant, {{"visitId", _visit}}))
            return v;
        // The path is built from the id in r before setupCall overwrites r with the answer to this
        // request.
        if (auto v =
                setupCall(r, "POST", "/api/invoices/" + str(r.body, "id") + "/items", _t.accountant,
                          {{"description", "Consultation"}, {"unitPrice", 10000}}))
            return v;
        _line = "setup ";
        // The new invoice's id is not stored by hand: the listing finds it, by the same way as the
        // invoices that later steps raise.
        if (auto v = refresh())
            return v;
        return check();
    }

    // Any number picks a valid invoice: with three invoices, 7 gives index 1. Dropping earlier
    // steps may change which invoice is picked, but the pick stays valid.
    std::optional<std::string> pickInvoice(std::uint32_t a) const {
        if (_invoices.empty())
            return std::nullopt;
        return _invoices[a % _invoices.size()];
    }

    // A live line of the invoice.
    std::optional<Json> pickLine(const std::string& inv, std::uint32_t b) {
        // Works from the detail read after the previous step, so a line that has since been
        // removed is not offered.
        const Json items = _snap[inv].value("items", Json::array());
        if (!items.is_array() || items.empty())
            return std::nullopt;
        return items[b % items.size()];
    }

    // Asks for an approval only when none is left. If the request is refused the token stays
    // empty, the step sends it as it is, and the next step that needs one asks again.
    const std::string& approval() {
        if (_approval.empty()) {
            const Reply r =
                _h.call("POST", "/api/audit/verify-supervisor", _t.accountant,
                        {{"supervisorEmail", _t.supervisorEmail}, {"password", kStaffPassword}});
            _approval = str(r.body, "verificationToken");
        }
        return _approval;
    }

    // An approval serves one change that went through; a refused one leaves it unused.
    void spendApproval() {
        // Only a 4xx sets the flag, so an approval sent with a call that ended in a 5xx is dropped
        // too.
        if (!_refused)
            _approval.clear();
    }

    // A step whose record is not there yet makes it: a bill without a prescription prescribes,
    // a claim of an invoice without a scheme portion splits it onto the scheme.
    Step prerequisite(Step s) {
        using K = Kind;
        // The kind that was asked for is kept, because s.kind may change twice. With no claim yet
        // and no scheme portion on the invoice, claim-status becomes claim and then split. One
        // step does one of these; a later step has to carry on from there.
        const K k = s.kind;
        if ((k == K::RxBill || k == K::RxUnbill || k == K::RxCancel) && _rxs.empty())
            s.kind = K::Prescribe;
        else if ((k == K::LabCharge || k == K::LabCancel) && _labs.empty())
            s.kind = K::LabOrder;
        else if ((k == K::RadInvoice || k == K::RadCancel) && _rads.empty())
            s.kind = K::RadOrder;
        else if (k == K::ClaimStatus && _claims.empty())
            s.kind = K::Claim;
        // Uses the same modulo as pickInvoice, so the invoice examined here is the one the step
        // will act on.
        if (s.kind == K::Claim && !_invoices.empty()) {
            bool portion = false;
            for (const auto& p :
                 _snap[_invoices[s.a % _invoices.size()]].value("payers", Json::array()))
                portion = portion || str(p, "payerType") == "SCHEME";
            if (!portion) {
                s.kind = K::Split;
                // With b at 0 the split puts the whole total on the scheme.
                s.b = 0;
            }
        }
        if (s.kind != k)
            _line += std::string("(as ") + kindName(s.kind) + ") ";
        return s;
    }

    // Each case either returns after sending its request or breaks because it has nothing to act
    // on, and a break ends at the bottom with _ran false. The run's own figures change only after
    // the service accepted the request, so a refused step leaves them alone.
    std::optional<Violation> step(const Step& asked) {
        const Step s = prerequisite(asked);
        _acted = s.kind;
        Reply r;
        // 1250.5 and 333.33 are there to bring rounding into play when amounts are multiplied or
        // halved.
        static const double prices[] = {500, 1000, 2500, 4000, 7500, 12000, 1250.5, 333.33};
        // CASH is listed twice, so two payments in five are cash.
        static const char* methods[] = {"CASH", "CASH", "MOMO_MANUAL", "CARD_MANUAL", "BANK"};
        static const char* refundMethods[] = {"CASH", "MOMO_MANUAL", "CARD_MANUAL", "WALLET"};
        static const char* tests[] = {"Full Blood Count", "Malaria RDT", "Urinalysis"};
        const auto inv = pickInvoice(s.a);
        const std::string invPath = inv ? "/api/invoices/" + *inv : std::string();
        // Points into the map, whose entries stay in place while a step runs; refresh() replaces
        // the content only after the step is done.
        const Json* snap = inv ? &_snap[*inv] : nullptr;
        switch (s.kind) {
        case Kind::NewInvoice:
            // An odd b raises the invoice for the visit, an even one for the patient alone.
            return call(r, "POST", "/api/invoices", _t.accountant,
                        s.b % 2 ? Json{{"visitId", _visit}} : Json{{"patientId", _patient}});
        case Kind::Charge: {
            if (!inv)
                break;
            // Description and quantity use different bits of c, so they vary independently. The
            // quantity runs from 1 to 4.
            auto e = call(r, "POST", invPath + "/items", _t.accountant,
                          {{"description", s.c % 4 == 0 ? "Dressing" : "Procedure"},
                           {"unitPrice", prices[s.b % 8]},
                           {"quantity", 1 + (s.c >> 4) % 4}});
            return e;
        }
        case Kind::Pay: {
            if (!inv)
                break;
            const double balance = num(*snap, "balance");
            // The whole balance, half of it, a part, or 1,000 too much. For a balance of 10,000
            // and c % 1000 = 250 the part is 1 + 2,500 = 2,501. Whether a payment is taken is up
            // to the service; if it takes too much, check() finds the balance below zero.
            const double want = s.b % 4 == 0   ? balance
                                : s.b % 4 == 1 ? round2(balance / 2)
                                : s.b % 4 == 2 ? round2(1 + (s.c % 1000) * balance / 1000)
                                               : balance + 1000;
            const std::string method = methods[(s.c >> 10) % 5];
            if (auto e = call(r, "POST", invPath + "/payments", _t.accountant,
                              {{"amount", want}, {"method", method}}))
                return e;
            if (!_refused) {
                // The invoice, the method and the total move together, because check() tests the
                // first and the cashbook comparison the other two.
                _paid[*inv] += round2(want);
                byMethod[method] += round2(want);
                payments += round2(want);
            }
            return std::nullopt;
        }
        case Kind::RemoveLine: {
            if (!inv)
                break;
            const auto line = pickLine(*inv, s.b);
            if (!line)
                break;
            // Sent without a reason or an approval; VoidLine uses the same route with both.
            return call(r, "DELETE", "/api/invoice-items/" + str(*line, "id"), _t.accountant);
        }
        case Kind::VoidLine:
        case Kind::ReduceQty: {
            if (!inv)
                break;
            const auto line = pickLine(*inv, s.b);
            if (!line)
                break;
            Json body = {{"reason", "Correction"}, {"supervisorToken", approval()}};
            std::optional<Violation> e;
            if (s.kind == Kind::VoidLine) {
                e = call(r, "DELETE", "/api/invoice-items/" + str(*line, "id"), _t.accountant,
                         body);
            } else {
                const long long qty = static_cast<long long>(num(*line, "quantity"));
                // A quantity of 4 gives 1 + c % 3, so 1 to 3 and always less than before. A
                // quantity of 1 stays 1, and testing for it first also avoids a modulo by zero.
                body["newQuantity"] = qty > 1 ? 1 + static_cast<long long>(s.c % (qty - 1)) : 1;
                e = call(r, "PATCH", "/api/invoice-items/" + str(*line, "id") + "/qty",
                         _t.accountant, body);
            }
            // Has to come after the request, since the refused flag decides whether the approval
            // is still unused.
            spendApproval();
            return e;
        }
        case Kind::Refund: {
            if (!inv)
                break;
            const double paid = num(*snap, "totalPaid");
            // All that was paid, half of it, or 500 more than was paid. With nothing paid this
            // asks for 0 or 500.
            const double want = s.b % 3 == 0 ? paid : s.b % 3 == 1 ? round2(paid / 2) : paid + 500;
            const std::string method = refundMethods[s.c % 4];
            auto e = call(r, "POST", invPath + "/refund", _t.accountant,
                          {{"amount", want},
                           {"reason", "Returned"},
                           {"method", method},
                           {"supervisorToken", approval()}});
            spendApproval();
            if (!e && !_refused) {
                _paid[*inv] -= round2(want);
                byMethod[method] -= round2(want);
                refunds += round2(want);
            }
            return e;
        }
        case Kind::FinanceRefund: {
            // Requested, approved and paid out at the finance desk; with or without an invoice.
            const bool onInvoice = inv && s.c % 2 == 0;
            // On an invoice it asks for all that was paid or for a fixed 600, which may be more
            // than was paid. Without an invoice it is 700.
            const double want = onInvoice ? (s.b % 2 ? num(*snap, "totalPaid") : 600) : 700;
            Json body = {{"amount", want}, {"reason", "Overcharged"}};
            if (onInvoice)
                body["invoiceId"] = *inv;
            else
                body["invoiceRef"] = "Walk-in receipt";
            // Three requests in a row, and a refusal at any of them ends the step. Money is
            // counted only after the last one, so a refund that was requested or approved but not
            // paid out moves no figure here.
            if (auto e = call(r, "POST", "/api/finance/refunds", _t.accountant, body))
                return e;
            if (_refused)
                return std::nullopt;
            const std::string id = str(r.body, "id");
            if (auto e = call(r, "PATCH", "/api/finance/refunds/" + id + "/approve", _t.accountant,
                              Json::object()))
                return e;
            if (_refused)
                return std::nullopt;
            // Modulo 3 leaves WALLET, the fourth entry, out of the finance desk's methods.
            const std::string method = refundMethods[(s.c >> 4) % 3];
            if (auto e = call(r, "PATCH", "/api/finance/refunds/" + id + "/pay", _t.accountant,
                              {{"method", method}}))
                return e;
            if (!_refused) {
                // A refund without an invoice lowers the cash of the run but not what any invoice
                // was paid.
                if (onInvoice)
                    _paid[*inv] -= round2(want);
                byMethod[method] -= round2(want);
                refunds += round2(want);
            }
            return std::nullopt;
        }
        case Kind::Void: {
            if (!inv)
                break;
            auto e = call(r, "POST", invPath + "/void", _t.accountant, {{"reason", "Duplicate"}});
            // From here on check() expects the status VOID for this invoice, whatever its total
            // and payments are.
            if (!e && !_refused)
                _voided.insert(*inv);
            return e;
        }
        case Kind::Split: {
            if (!inv)
                break;
            const double total = num(*snap, "totalAmount");
            // The scheme takes the total, half of it, or 1. Only the half names the patient for
            // the rest, as total less scheme, so both parts add up to the total even if the half
            // was rounded. In the last case most of the total belongs to no listed payer, which
            // check() allows.
            const double scheme = s.b % 3 == 0 ? total : s.b % 3 == 1 ? round2(total / 2) : 1;
            Json payers = {
                {{"payerType", "SCHEME"}, {"schemeId", _scheme}, {"portionAmount", scheme}}};
            if (s.b % 3 == 1)
                payers.push_back({{"payerType", "PATIENT"}, {"portionAmount", total - scheme}});
            return call(r, "PUT", invPath + "/payers", _t.accountant, {{"payers", payers}});
        }
        case Kind::Claim: {
            if (!inv)
                break;
            auto e = call(r, "POST", "/api/claims/batch", _t.accountant,
                          {{"schemeId", _scheme}, {"invoiceIds", {*inv}}});
            if (!e && !_refused) {
                _claims[str(r.body, "id")] = *inv;
                _claimStatus[str(r.body, "id")] = str(r.body, "status");
                // The snapshot still dates from before this request, so these are the payers as
                // they stood when the claim was made.
                _claimedPayers[*inv] = _snap[*inv].value("payers", Json::array());
            }
            return e;
        }
        case Kind::ClaimStatus: {
            if (_claims.empty())
                break;
            auto it = _claims.begin();
            // The claims are counted off in the order of their ids, and a picks one by modulo.
            std::advance(it, s.a % _claims.size());
            const std::string from = _claimStatus[it->first];
            // A draft is submitted, and a submitted claim is approved two times in three and
            // otherwise rejected. A claim already decided is asked to become APPROVED, and the
            // answer shows whether that is allowed.
            const std::string to = from == "DRAFT"       ? "SUBMITTED"
                                   : from == "SUBMITTED" ? (s.b % 3 ? "APPROVED" : "REJECTED")
                                                         : "APPROVED";
            auto e = call(r, "PATCH", "/api/claims/" + it->first + "/status", _t.accountant,
                          {{"status", to}});
            // The status changes only when the service agreed. It matters beyond the log, because
            // check() lets go of an invoice once its claim is REJECTED.
            if (!e && !_refused)
                _claimStatus[it->first] = to;
            return e;
        }
        case Kind::LabOrder: {
            const std::string test = tests[s.b % 3];
            auto e = call(r, "POST", "/api/visits/" + _visit + "/lab-orders", _t.doctor,
                          {{"testsJson", {{{"testName", test}}}}});
            // The test's name is kept beside the id, because LabCharge types it as the description
            // of a line.
            if (!e && !_refused)
                _labs.emplace_back(str(r.body, "id"), test);
            return e;
        }
        case Kind::LabCharge: {
            // The desk charges an ordered test by its name.
            if (!inv || _labs.empty())
                break;
            // Here a picks the invoice, b the ordered test and c the price. The line carries no
            // reference to the order, just the name.
            return call(r, "POST", invPath + "/items", _t.accountant,
                        {{"description", _labs[s.b % _labs.size()].second},
                         {"unitPrice", prices[s.c % 8]}});
        }
        case Kind::LabCancel:
            if (_labs.empty())
                break;
            return call(r, "DELETE", "/api/lab-orders/" + _labs[s.a % _labs.size()].first,
                        _t.doctor, {{"reason", "Ordered twice"}});
        case Kind::RadOrder: {
            auto e = call(r, "POST", "/api/radiology-orders", _t.doctor,
                          {{"visitId", _visit},
                           {"bodyPart", "Chest"},
                           {"examType", "XRAY"},
                           {"price", prices[s.b % 8]}});
            if (!e && !_refused)
                _rads.push_back(str(r.body, "id"));
            return e;
        }
        case Kind::RadInvoice:
        case Kind::RadCancel:
            if (_rads.empty())
                break;
            // The path names the order and no invoice, so the picked invoice plays no part. That
            // is why run() lists the invoices again after a rad-invoice.
            return call(r, "POST",
                        "/api/radiology-orders/" + _rads[s.a % _rads.size()] +
                            (s.kind == Kind::RadInvoice ? "/add-to-invoice" : "/cancel"),
                        _t.doctor, Json::object());
        case Kind::Prescribe: {
            // One to ten units. The price is given here because billing the prescription later
            // sends an empty body.
            auto e = call(r, "POST", "/api/prescription-items", _t.doctor,
                          {{"visitId", _visit},
                           {"drugName", "Amoxicillin 500mg"},
                           {"dosage", "1 tab"},
                           {"frequency", "TDS"},
                           {"duration", "5 days"},
                           {"quantity", 1 + s.b % 10},
                           {"unitPrice", prices[s.c % 8]}});
            if (!e && !_refused)
                _rxs.push_back(str(r.body, "id"));
            return e;
        }
        case Kind::RxBill:
        case Kind::RxUnbill:
            if (_rxs.empty())
                break;
            // Billing and un-billing differ only in the end of the path. Neither names an invoice,
            // so the service decides where the line goes and orders() looks for it on every
            // invoice that is not voided.
            return call(r, "POST",
                        "/api/prescription-items/" + _rxs[s.a % _rxs.size()] +
                            (s.kind == Kind::RxBill ? "/bill" : "/unbill"),
                        _t.pharmacist, Json::object());
        case Kind::RxCancel:
            if (_rxs.empty())
                break;
            return call(r, "DELETE", "/api/prescription-items/" + _rxs[s.a % _rxs.size()],
                        _t.pharmacist, {{"cancellationReason", "Not needed"}});
        }
        // Reached only by a break, so no request was sent.
        _ran = false;
        return std::nullopt;
    }

    // Finds the patient's invoices (a road may raise one) and reads each.
    std::optional<Violation> refresh(bool list = true) {
        if (list)
            if (auto v = listInvoices())
                return v;
        // Reads all invoices and not just the one the step picked, so a change that spilled over
        // to another invoice is seen as well.
        for (const auto& id : _invoices) {
            const Reply r = _h.call("GET", "/api/invoices/" + id, _t.accountant);
            if (r.status != 200)
                return Violation{"an invoice of the sequence could not be read",
                                 id + " -> " + std::to_string(r.status)};
            _snap[id] = r.body;
        }
        return std::nullopt;
    }

    // Adds the invoices not seen before and removes none. One that vanished from the list is still
    // read by refresh(), which reports it if it is gone.
    std::optional<Violation> listInvoices() {
        const Reply list = _h.call("GET", "/api/patients/" + _patient + "/invoices", _t.accountant);
        if (list.status != 200 || !list.body.contains("data"))
            return Violation{"the patient's invoices could not be read",
                             std::to_string(list.status)};
        std::vector<std::pair<std::string, std::string>> fresh; // number, id
        for (const auto& inv : list.body["data"])
            if (std::find(_invoices.begin(), _invoices.end(), str(inv, "id")) == _invoices.end())
                fresh.emplace_back(str(inv, "invoiceNumber"), str(inv, "id"));
        // Invoices found together are put in the order of their numbers, so the index of each does
        // not depend on the order in which the list came.
        std::sort(fresh.begin(), fresh.end());
        for (const auto& f : fresh)
            _invoices.push_back(f.second);
        return std::nullopt;
    }

    // Works out each figure from the lines, the payments and the run's own records, and returns
    // the first mismatch. It needs a refresh() just before, because it reads invoices only from
    // the snapshots.
    std::optional<Violation> check() {
        for (std::size_t n = 0; n < _invoices.size(); ++n) {
            const std::string& id = _invoices[n];
            const Json& inv = _snap[id];
            const std::string name =
                "invoice " + std::to_string(n) + " (" + str(inv, "invoiceNumber") + ")";
            double lines = 0;
            for (const auto& l : inv.value("items", Json::array())) {
                const double a = num(l, "amount");
                // Three units at 1250.5 with a discount of 500 must come to 3751.5 - 500 = 3251.5.
                const double want =
                    round2(num(l, "unitPrice") * num(l, "quantity")) - num(l, "discount");
                if (!same(a, want))
                    return Violation{"a line's amount is not its quantity times its price",
                                     name + ": " + l.dump()};
                lines += a;
            }
            lines = round2(lines);
            const double total = num(inv, "totalAmount"), paid = num(inv, "totalPaid");
            const double balance = num(inv, "balance");
            if (!same(total, lines))
                return Violation{"the total is not the sum of the live lines",
                                 name + ": total " + amount(total) + ", lines " + amount(lines)};
            double recorded = 0;
            for (const auto& p : inv.value("payments", Json::array()))
                recorded += num(p, "amount");
            // Two separate tests: the total must match the payments the invoice lists, and also
            // what this run saw accepted. A payment lost from both the list and the total would
            // pass the first and fail the second.
            if (!same(paid, round2(recorded)) || !same(paid, round2(_paid[id])))
                return Violation{"what was paid is not the payments less the refunds",
                                 name + ": totalPaid " + amount(paid) + ", payments listed " +
                                     amount(recorded) + ", taken less refunded here " +
                                     amount(_paid[id])};
            if (!same(balance, round2(total - paid)))
                return Violation{"the balance is not the total less what was paid",
                                 name + ": balance " + amount(balance) + ", total " +
                                     amount(total) + ", paid " + amount(paid)};
            // The tolerance lets the tiny remainder of a double subtraction pass as zero.
            if (balance < -0.005 || paid < -0.005)
                return Violation{"a balance or what was paid went below zero",
                                 name + ": total " + amount(total) + ", paid " + amount(paid) +
                                     ", balance " + amount(balance)};
            // The cases are tried in order and VOID overrides the figures. A total of 10,000 with
            // 4,000 paid is PART_PAID, with 10,000 paid it is PAID, and with nothing paid ISSUED.
            // No total and nothing paid is DRAFT, while a total of 0 with money still on it is
            // PART_PAID.
            std::string want;
            if (_voided.count(id))
                want = "VOID";
            else if (total > 0 && paid + 0.005 >= total)
                want = "PAID";
            else if (paid > 0)
                want = "PART_PAID";
            else if (total > 0)
                want = "ISSUED";
            else
                want = "DRAFT";
            if (str(inv, "status") != want)
                return Violation{"the status does not follow from the total and what was paid",
                                 name + ": " + str(inv, "status") + ", expected " + want +
                                     " (total " + amount(total) + ", paid " + amount(paid) + ")"};
            double split = 0;
            for (const auto& p : inv.value("payers", Json::array()))
                split += num(p, "portionAmount");
            // The payers may cover less than the total but not more. A voided invoice is left out
            // of this rule.
            if (str(inv, "status") != "VOID" && split > total + 0.005)
                return Violation{"the payers share more than the invoice totals",
                                 name + ": split " + amount(split) + ", total " + amount(total)};
            // A claim that is not rejected holds the invoice as it was claimed.
            for (const auto& [claim, of] : _claims) {
                // A rejected claim no longer holds the invoice, so voiding it or splitting it anew
                // is allowed again.
                if (of != id || _claimStatus[claim] == "REJECTED")
                    continue;
                if (str(inv, "status") == "VOID")
                    return Violation{"an invoice held by a claim was voided",
                                     name + ", claim " + _claimStatus[claim]};
                // The schemes' parts stay as claimed; a line added since is the patient's.
                auto schemes = [](const Json& payers) {
                    // Keeps the schemes' entries whole, so a changed scheme counts as much as a
                    // changed amount, and so does an entry added or removed.
                    Json out = Json::array();
                    for (const auto& p : payers)
                        if (p.value("payerType", "") == "SCHEME")
                            out.push_back(p);
                    return out;
                };
                if (schemes(inv.value("payers", Json::array())) != schemes(_claimedPayers[id]))
                    return Violation{"an invoice's payer split changed under its claim",
                                     name + ": " + inv.value("payers", Json()).dump()};
            }
        }
        return orders();
    }

    // A refused step leaves an order as it was: its status and the invoice line it holds.
    std::optional<Violation> unchangedIfRefused(const std::string& id, const Json& order) {
        // Status and line joined into one text, so that a change of either shows in a single
        // comparison.
        const std::string now = str(order, "status") + " " + str(order, "invoiceItemId");
        auto it = _orderState.find(id);
        // The first time an order is seen there is nothing to compare with, so it does not count
        // as changed.
        const bool changed = it != _orderState.end() && it->second != now;
        const std::string was = changed ? it->second : std::string();
        // Stored after every look, whether the step was refused or not, so the next step is
        // compared with the state right before it.
        _orderState[id] = now;
        if (_refused && changed)
            return Violation{"a refused step changed an order", id + ": " + was + " -> " + now};
        return std::nullopt;
    }

    // A charge follows its order: a cancelled scan, or a prescription that is pending again or
    // cancelled, has no live line on an invoice that is not voided; a scan or prescription marked
    // as charged has one.
    std::optional<Violation> orders() {
        // Looks through the snapshots for a line that names the order, and returns the number of
        // its invoice, or empty text if there is none. Voided invoices are skipped, as their lines
        // no longer charge anyone.
        auto liveLineOf = [&](const char* key, const std::string& id) -> std::string {
            for (const auto& [invId, inv] : _snap) {
                if (str(inv, "status") == "VOID")
                    continue;
                for (const auto& l : inv.value("items", Json::array()))
                    if (str(l, key) == id)
                        return str(inv, "invoiceNumber");
            }
            return {};
        };
        for (const auto& id : _rads) {
            const Reply r = _h.call("GET", "/api/radiology-orders/" + id, _t.doctor);
            if (r.status != 200)
                return Violation{"a radiology order of the sequence could not be read",
                                 id + " -> " + std::to_string(r.status)};
            // A cancelled scan must have no live line, one that holds an invoiceItemId must have
            // one, and for any other scan neither rule applies.
            if (str(r.body, "status") == "CANCELLED") {
                if (auto on = liveLineOf("radiologyOrderId", id); !on.empty())
                    return Violation{"a cancelled scan is still charged", "on " + on};
            } else if (!str(r.body, "invoiceItemId").empty() &&
                       liveLineOf("radiologyOrderId", id).empty()) {
                return Violation{"a scan marked as charged has no live line on an invoice",
                                 "order " + str(r.body, "status") + ", invoiceItemId " +
                                     str(r.body, "invoiceItemId")};
            }
            if (auto v = unchangedIfRefused(id, r.body))
                return v;
        }
        for (const auto& id : _rxs) {
            const Reply r = _h.call("GET", "/api/prescription-items/" + id, _t.pharmacist);
            if (r.status != 200)
                return Violation{"a prescription of the sequence could not be read",
                                 id + " -> " + std::to_string(r.status)};
            const std::string status = str(r.body, "status");
            // PENDING covers a prescription not billed yet as well as one that was un-billed, and
            // neither may leave a line behind. A status other than these two and BILLED is only
            // tested for changes after a refused step.
            if (status == "PENDING" || status == "CANCELLED") {
                if (auto on = liveLineOf("prescriptionItemId", id); !on.empty())
                    return Violation{"a prescription that is " + status + " is still charged",
                                     "on " + on};
            } else if (status == "BILLED" && liveLineOf("prescriptionItemId", id).empty()) {
                return Violation{"a billed prescription has no live line on an invoice",
                                 "invoiceId " + str(r.body, "invoiceId") + ", invoiceItemId " +
                                     str(r.body, "invoiceItemId")};
            }
            if (auto v = unchangedIfRefused(id, r.body))
                return v;
        }
        return std::nullopt;
    }
};

// Blanks and empty parts are skipped, so "0, 3,,4" gives 0, 3 and 4.
std::vector<std::uint32_t> parseList(const QByteArray& text) {
    std::vector<std::uint32_t> out;
    for (const auto& part : text.split(','))
        if (!part.trimmed().isEmpty())
            out.push_back(part.trimmed().toUInt());
    return out;
}

} // namespace

// One service with its own clinic, staff and ledger; sequences run on a few side by side, as
// each clinic's writes wait for its own database only.
struct Clinic {
    ServiceSession s;
    Tokens tokens;
    Ledger ledger;

    // Signs in the staff the steps act as and makes one of them a supervisor. If a sign-in gives
    // no token it returns false with the session's error in why.
    bool start(QString& why) {
        if (!s.start()) {
            why = s.error();
            return false;
        }
        tokens.admin = s.adminToken.toStdString();
        tokens.siteId = s.siteId.toStdString();
        tokens.accountant = s.signIn("ACCOUNTANT").toStdString();
        tokens.doctor = s.signIn("DOCTOR").toStdString();
        tokens.pharmacist = s.signIn("PHARMACIST").toStdString();
        // approval() sends this address together with the shared staff password, so both have to
        // belong to the account signed in below.
        tokens.supervisorEmail = "money.supervisor@clinic.test";
        const QString sup = s.signIn("SITE_ADMIN", QString::fromStdString(tokens.supervisorEmail));
        if (tokens.accountant.empty() || tokens.doctor.empty() || tokens.pharmacist.empty() ||
            sup.isEmpty()) {
            why = s.error();
            return false;
        }
        // The supervisor is the account the token names.
        const Json claims = Json::parse(
            QByteArray::fromBase64(sup.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        // The account id sits in the middle part of the token, which is JSON in unpadded
        // base64url. It is read under userId, or under sub if that is missing.
        const std::string id = claims.value("userId", claims.value("sub", ""));
        // Done before any worker starts, because the steps ask for approvals in this account's
        // name.
        s.request("PATCH", "/api/admin/users/" + QString::fromStdString(id) + "/supervisor",
                  {{"isSupervisor", true}});
        return true;
    }

    // Differences between the cashbook and the ledger, one line each: the day's cashbook as the
    // finance screen reads it (the clinic is new today), or the run's window when the clinic's
    // day turned during the run.
    std::string cashbook(const QString& from, const QString& to, bool sameDay) {
        const QString path = sameDay ? QStringLiteral("/api/finance/daily-cashbook")
                                     : "/api/finance/daily-cashbook?from=" + from + "&to=" + to;
        const Json book =
            s.request("GET", path, nullptr, QString::fromStdString(tokens.accountant));
        // Net by method: cash payments of 5,000 and a cash refund of 2,000 give 3,000. Rows of
        // other types are passed over.
        std::map<std::string, double> booked;
        for (const auto& row : book.value("transactions", Json::array())) {
            const std::string type = str(row, "type");
            if (type == "PAYMENT")
                booked[str(row, "method")] += num(row, "amount");
            else if (type == "REFUND")
                booked[str(row, "method")] -= num(row, "amount");
        }
        // Methods from both sides, so one that only the cashbook or only the ledger knows is
        // compared with 0 instead of being missed.
        std::set<std::string> methods;
        for (const auto& [m, v] : booked)
            methods.insert(m);
        for (const auto& [m, v] : ledger.byMethod)
            methods.insert(m);
        std::string out;
        for (const auto& m : methods)
            if (!same(round2(booked[m]), round2(ledger.byMethod[m])))
                out += "\n  " + m + ": cashbook " + amount(booked[m]) + ", taken less refunded " +
                       amount(ledger.byMethod[m]);
        // The gross totals catch what the net figures hide: a payment and a refund of 500 by the
        // same method, both missing from the book, would cancel out above.
        if (!same(num(book, "totalPayments"), round2(ledger.payments)) ||
            !same(num(book, "totalRefunds"), round2(ledger.refunds)))
            out += "\n  totals: cashbook payments " + amount(num(book, "totalPayments")) +
                   " refunds " + amount(num(book, "totalRefunds")) + "; taken " +
                   amount(ledger.payments) + " refunded " + amount(ledger.refunds);
        return out;
    }
};

// The clinic's calendar day (East Africa Time, as the finance figures count days).
static QDate clinicDay(const QDateTime& utc) {
    // A fixed three hours ahead of UTC, so 22:30 UTC already belongs to the next day, at 01:30.
    return utc.toUTC().addSecs(3 * 3600).date();
}

// Spreads the sequences over several clinics and worker threads, keeps the shortest failing
// sequence for each broken invariant, shortens it on one thread, and then compares each clinic's
// cashbook with its ledger. Everything is gathered into one report, and the test fails once at the
// end.
class TestMoneyInvariants : public QObject {
    Q_OBJECT

    static constexpr int kClinics = 6, kWorkersPerClinic = 2;
    // Held by pointer because a Clinic contains a mutex and cannot be moved when the vector grows.
    std::vector<std::unique_ptr<Clinic>> _clinics;
    std::atomic<int> _sequences{0};

    // What is needed to run a failing sequence again, which is its seed and the steps kept, and
    // what to print about it.
    struct Outcome {
        std::uint64_t seed;
        std::vector<bool> keep;
        Violation violation;
        std::vector<std::string> log;
    };

    // Runs one sequence on a fresh patient; its money joins the clinic's ledger.
    std::optional<Outcome> once(Clinic& clinic, Client& http, std::string& approval,
                                std::uint64_t seed, const std::vector<bool>& keep,
                                std::map<std::string, int>* succeeded = nullptr) {
        const auto steps = generate(seed);
        Run run(http, clinic.tokens, approval);
        auto v = run.run(steps, keep);
        // Added even if the sequence broke an invariant, because its payments and refunds up to
        // that point are in the clinic's cashbook all the same.
        clinic.ledger.add(run.byMethod, run.payments, run.refunds);
        ++_sequences;
        if (qEnvironmentVariableIsSet("VELMORA_MONEY_LOG")) {
            std::string all = "sequence " + std::to_string(seed) + ":";
            for (const auto& line : run.log)
                all += "\n    " + line;
            qInfo("%s", all.c_str());
        }
        // shorten() passes no map, so its repeated runs do not swell the counts of the roads that
        // went through.
        if (succeeded)
            for (const auto& [k, n] : run.succeeded)
                (*succeeded)[k] += n;
        if (!v)
            return std::nullopt;
        return Outcome{seed, keep, *v, run.log};
    }

    // Drops steps one at a time while the same invariant still breaks.
    Outcome shorten(Clinic& clinic, Client& http, std::string& approval, Outcome o) {
        // Every attempt runs the sequence afresh on a new patient, so nothing left by an earlier
        // attempt affects the next.
        const std::size_t n = generate(o.seed).size();
        if (o.keep.empty())
            o.keep = std::vector<bool>(n, true);
        // Counts from the last step down to 0; testing before the decrement keeps the unsigned
        // index from wrapping.
        for (std::size_t i = n; i-- > 0;) {
            if (!o.keep[i])
                continue;
            auto keep = o.keep;
            keep[i] = false;
            // The step is left out for good only if the same invariant breaks without it. If the
            // sequence now passes, or breaks another invariant, the step is kept and the next one
            // is tried.
            if (auto again = once(clinic, http, approval, o.seed, keep);
                again && again->violation.kind == o.violation.kind)
                o = *again;
        }
        return o;
    }

    // Builds the settings to put before the test command. Steps 0, 3 and 4 kept end as
    // VELMORA_MONEY_STEPS=0,3,4.
    static std::string replay(const Outcome& o) {
        std::ostringstream out;
        out << "VELMORA_MONEY_SEED=" << o.seed << " VELMORA_MONEY_RUNS=1 VELMORA_MONEY_STEPS=";
        bool first = true;
        for (std::size_t i = 0; i < o.keep.size(); ++i)
            if (o.keep[i]) {
                out << (first ? "" : ",") << i;
                first = false;
            }
        return out.str();
    }

private Q_SLOTS:
    void initTestCase() {
        for (int i = 0; i < kClinics; ++i) {
            _clinics.push_back(std::make_unique<Clinic>());
            QString why;
            QVERIFY2(_clinics.back()->start(why), qPrintable(why));
        }
    }

    void randomSequencesKeepTheMoneyRight() {
        const QByteArray seedText = qgetenv("VELMORA_MONEY_SEED");
        // A fixed seed by default, so a run in CI fails or passes the same way twice; other
        // seeds are tried by setting one.
        const std::uint64_t seed =
            seedText.isEmpty() ? 14359368302519154322ULL : seedText.toULongLong();
        const QByteArray runsText = qgetenv("VELMORA_MONEY_RUNS");
        // At least one sequence runs, even if the setting is 0 or not a number.
        const int runs = runsText.isEmpty() ? 1000 : std::max(1, runsText.toInt());
        std::vector<bool> only;
        if (const QByteArray s = qgetenv("VELMORA_MONEY_STEPS"); !s.isEmpty())
            for (auto i : parseList(s)) {
                // Grows the list to fit the highest step named: "0,3,4" gives five entries, of
                // which 1 and 2 are false.
                if (only.size() <= i)
                    only.resize(i + 1, false);
                only[i] = true;
            }
        qInfo("money invariants: seed %llu, %d sequences", static_cast<unsigned long long>(seed),
              runs);
        // The window of the cashbook: from a moment before the first payment.
        const QString from = QDateTime::currentDateTimeUtc().addSecs(-1).toString(Qt::ISODate);

        // Sequence 0 is the seed itself, so a sequence's own seed replays it alone.
        auto seedOf = [seed](int i) { return i == 0 ? seed : mix(seed ^ mix(i)); };
        // Guards found and succeeded, which all the workers write to.
        std::mutex lock;
        std::map<std::string, Outcome> found; // invariant -> shortest failing sequence
        std::map<std::string, int> succeeded;
        // The workers take the next number from here, so each sequence runs once and a slow one
        // does not hold up the rest.
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        // No more threads than there are sequences.
        for (int w = 0; w < std::min(kClinics * kWorkersPerClinic, runs); ++w)
            pool.emplace_back([&, w] {
                // Workers 0 and 6 share clinic 0, 1 and 7 share clinic 1, and so on.
                Clinic& clinic = *_clinics[static_cast<std::size_t>(w % kClinics)];
                Client http(clinic.s.port, clinic.s.desktopToken.toStdString());
                // One for each worker, because an approval serves a single change and two threads
                // sharing one would spend it twice.
                std::string approval;
                std::map<std::string, int> mine;
                for (int i = next++; i < runs; i = next++) {
                    const std::uint64_t s = seedOf(i);
                    std::vector<bool> keep = only;
                    // Run reads keep by step number, so the list is fitted to the length of this
                    // sequence: missing entries become false, and those past its end are cut off.
                    if (!keep.empty())
                        keep.resize(generate(s).size(), false);
                    auto o = once(clinic, http, approval, s, keep, &mine);
                    if (!o)
                        continue;
                    std::lock_guard<std::mutex> g(lock);
                    auto it = found.find(o->violation.kind);
                    // Keeps the sequence with the fewest log lines for each invariant, which
                    // leaves the shortening less to do.
                    if (it == found.end() || o->log.size() < it->second.log.size())
                        found[o->violation.kind] = *o;
                }
                std::lock_guard<std::mutex> g(lock);
                for (const auto& [k, n] : mine)
                    succeeded[k] += n;
            });
        // found, succeeded and the ledgers are read without locks below, so all the workers have
        // to be finished first.
        for (auto& t : pool)
            t.join();

        // Each distinct fault once, shortened, with what replays it.
        std::string report;
        {
            // The shortening takes and refunds money in the first clinic too, and once() adds it
            // to that clinic's ledger. The cashbooks are therefore compared only after this block.
            Clinic& clinic = *_clinics.front();
            Client http(clinic.s.port, clinic.s.desktopToken.toStdString());
            std::string approval;
            for (auto& [kind, o] : found) {
                // When the steps were chosen by hand they are reported as they ran, without
                // shortening.
                const Outcome shortest = only.empty() ? shorten(clinic, http, approval, o) : o;
                report += "\n* " + kind + "\n  " + shortest.violation.detail +
                          "\n  replay: " + replay(shortest) + "\n  steps:";
                for (const auto& line : shortest.log)
                    report += "\n    " + line;
            }
        }

        // Which roads went through, and how often.
        std::string roads;
        // Goes through all kinds and not just those that succeeded, so a road that never went
        // through is shown with 0.
        for (const auto& [k, w] : weights())
            roads += std::string(" ") + kindName(k) + "=" + std::to_string(succeeded[kindName(k)]);
        qInfo("steps that went through:%s", roads.c_str());

        // Each clinic's cashbook of the window: payments less refunds, by method.
        const QString to = QDateTime::currentDateTimeUtc().addSecs(1).toString(Qt::ISODate);
        // Compares the day of the window's start with the day now. If they differ, the cashbook of
        // the current day would miss the payments made before midnight, and the window is asked
        // for instead.
        const bool sameDay = clinicDay(QDateTime::fromString(from, Qt::ISODate)) ==
                             clinicDay(QDateTime::currentDateTimeUtc());
        for (std::size_t i = 0; i < _clinics.size(); ++i)
            if (const std::string diff = _clinics[i]->cashbook(from, to, sameDay); !diff.empty())
                report += "\n* the cashbook is not the payments less the refunds by method "
                          "(clinic " +
                          std::to_string(i) + ")" + diff;

        qInfo("money invariants: %d sequences run (with the shortening)", _sequences.load());
        // Fails here, on the test's own thread, because the workers only collect what they find.
        // The message carries the seed, all the violations and the cashbook differences.
        if (!report.empty())
            QFAIL(qPrintable("seed " + QString::number(seed) + QString::fromStdString(report)));
    }
};

QTEST_MAIN(TestMoneyInvariants)
#include "test_money_invariants.moc"
