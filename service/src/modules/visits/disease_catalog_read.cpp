// The disease catalogue as diagnoses search it, with a starter list of common conditions
// for a new clinic.
#include "core/module.h"

#include <algorithm>

namespace svc {
namespace {

// Declares a searchable collection of diagnoses, fills it from a built-in table and serves it
// through one read route. The collection name "disease-catalog" ties the three steps together: the
// declaration, the seeding and the listing must all use the same string. Seeding writes through
// the clinic it is handed, and the route reads from the clinic of the request, so the module
// itself holds no state.
struct Disease {
    const char* icd;
    const char* description;
    const char* category;
};

// Each row becomes one record. Values are positional, so keep the order code, description,
// category; all three are plain strings and a swap would still compile.
const Disease kStarter[] = {
    {"A09", "Infectious gastroenteritis and colitis", "Infectious"},
    {"B50.9", "Plasmodium falciparum malaria, unspecified", "Infectious"},
    {"B54", "Malaria, unspecified", "Infectious"},
    {"A01.0", "Typhoid fever", "Infectious"},
    {"A15.0", "Tuberculosis of lung", "Infectious"},
    {"B20", "HIV disease", "Infectious"},
    {"J00", "Acute nasopharyngitis (common cold)", "Respiratory"},
    {"J02.9", "Acute pharyngitis, unspecified", "Respiratory"},
    {"J06.9", "Acute upper respiratory infection, unspecified", "Respiratory"},
    {"J18.9", "Pneumonia, unspecified", "Respiratory"},
    {"J45.9", "Asthma, unspecified", "Respiratory"},
    {"I10", "Essential (primary) hypertension", "Cardiovascular"},
    {"I50.9", "Heart failure, unspecified", "Cardiovascular"},
    {"E11.9", "Type 2 diabetes mellitus without complications", "Endocrine"},
    {"E10.9", "Type 1 diabetes mellitus without complications", "Endocrine"},
    {"D64.9", "Anaemia, unspecified", "Blood"},
    {"N39.0", "Urinary tract infection, site not specified", "Genitourinary"},
    {"K29.7", "Gastritis, unspecified", "Digestive"},
    {"K35.8", "Acute appendicitis, other and unspecified", "Digestive"},
    {"L30.9", "Dermatitis, unspecified", "Skin"},
    {"M54.5", "Low back pain", "Musculoskeletal"},
    {"R50.9", "Fever, unspecified", "Symptoms"},
    {"R51", "Headache", "Symptoms"},
    {"O80", "Single spontaneous delivery", "Pregnancy"},
    {"Z34.9", "Supervision of normal pregnancy, unspecified", "Pregnancy"},
    {"E43", "Severe protein-energy malnutrition", "Nutritional"},
    {"S06.0", "Concussion", "Injury"},
    {"T14.9", "Injury, unspecified", "Injury"},
    {"F32.9", "Depressive episode, unspecified", "Mental health"},
    {"H10.9", "Conjunctivitis, unspecified", "Eye"},
};

class DiseaseCatalogRead : public Module {
public:
    std::string name() const override { return "disease-catalog-read"; }

    void collections(Records& r) override {
        Collection c;
        c.name = "disease-catalog";
        c.label = "disease";
        // Only description carries a rule here; the codes, category and active flag that seeding
        // writes have none in this list.
        c.fields = {{.name = "description",
                     .kind = FieldRule::Kind::Text,
                     .required = true,
                     .label = "Description"}};
        c.filters = {{"category", "category"}};
        c.search = {"description", "icdCode", "diseaseCode"};
        c.newestFirst = false;
        r.declare(c);
    }

    // The whole table goes in through one write callback, sharing a single Tx. The one code is
    // stored twice, so the "A09" row gets both icdCode and diseaseCode "A09", and both are search
    // fields.
    void seed(ClinicContext& clinic) override {
        clinic.db.write([&](Tx& tx) {
            for (const Disease& d : kStarter)
                clinic.records.create(tx, "disease-catalog",
                                      {{"icdCode", d.icd},
                                       {"diseaseCode", d.icd},
                                       {"description", d.description},
                                       {"category", d.category},
                                       {"active", true}});
        });
    }

    void routes(Router& r, ServiceContext&) override {
        r.get("/api/disease-catalog", RouteAccess::user(), [](Request& req) -> Response {
            Records& records = req.clinic().records;
            ListQuery q = ListQuery::fromQuery(records.collection("disease-catalog"), req.query);
            // Tests whether the parameter is present, not its value, so even an empty limit skips
            // the default of 20.
            if (!req.query.count("limit"))
                q.limit = 20;
            // Caps whatever was chosen above: no limit gives 20, 50 stays 50, and 500 becomes 200.
            q.limit = std::min<std::size_t>(q.limit, 200);
            return Response::rawJson(records.listJson("disease-catalog", q));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::DiseaseCatalogRead)
