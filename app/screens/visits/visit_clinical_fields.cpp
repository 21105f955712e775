/*
 * Holds two fixed tables that describe the extra inputs of a clinical note, section by section,
 * and a function that flattens them into label and key pairs. A table entry gives label, key, kind
 * and options in that order, and its place in the table is its place in the returned list. The
 * keys carry a paed or gyn prefix, which keeps them distinct when both tables are read as one
 * list. Labels may repeat: Mode of Delivery stands in both tables.
 */
#include "screens/visits/visit_clinical_fields.h"

namespace visit_fields {

// Measurements and day counts are kind "i", thus one-line text with the unit in the label. For
// kind "s" the options are one string cut at the bar: None|Mild|Moderate|Severe means four
// choices, and an option's own text can't contain a bar.
const QList<Section>& paediatricSections() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers may keep it.
    static const QList<Section> sections = {
        {"Anthropometry",
         {{"Weight (kg)", "paedWeightKg", "i", ""},
          {"Height / Length (cm)", "paedHeightCm", "i", ""},
          {"Head Circumference (cm)", "paedHeadCircCm", "i", ""},
          {"MUAC (cm)", "paedMUACcm", "i", ""},
          {"Nutritional Status", "paedNutritionalStatus", "s",
           "Well-nourished|At risk (MAM)|Severe Acute Malnutrition (SAM)|Overweight / Obese"}}},
        {"Birth History",
         {{"Birth Weight (kg)", "paedBirthWeightKg", "i", ""},
          {"Gestational Age at Birth (wks)", "paedGestAgeAtBirthWks", "i", ""},
          {"Mode of Delivery", "paedModeOfDelivery", "s",
           "SVD (Normal)|Caesarean Section|Forceps|Vacuum / Ventouse|Breech|Other"},
          {"APGAR Score (1 min / 5 min)", "paedApgarScore", "i", ""},
          {"Neonatal Complications", "paedNeonatalComplications", "t", ""}}},
        {"Nutrition & Feeding",
         {{"Breastfeeding", "paedBreastfeeding", "s",
           "Exclusive breastfeeding|Mixed feeding|Formula only|Weaned|Never breastfed"},
          {"Feeding History / Complementary Foods", "paedFeedingHistory", "t", ""}}},
        {"Immunization",
         {{"Immunization Status", "paedImmunizationStatus", "s",
           "Up to date|Incomplete — missed doses|Not immunized|Unknown"},
          {"Vaccine Notes / Missing", "paedVaccineNotes", "t", ""}}},
        {"Development",
         {{"Developmental Milestones", "paedMilestones", "s",
           "Age-appropriate|Mild delay|Significant delay|Regression noted|Not assessed"},
          {"Developmental Concerns", "paedDevelopmentalConcerns", "t", ""}}},
        {"Presenting Symptoms",
         {{"Fever Duration (days)", "paedFeverDays", "i", ""},
          {"Convulsions / Seizures", "paedConvulsions", "s",
           "None|Febrile convulsion|Afebrile convulsion|History of seizures|Status epilepticus"},
          {"Vomiting", "paedVomiting", "s",
           "None|Once|Repeated (2–5×)|Persistent (>5×)|Projectile"},
          {"Diarrhoea", "paedDiarrhoea", "s",
           "None|Mild (<3 stools/day)|Moderate (3–6 stools/day)|Severe (>6 stools/day)|Bloody "
           "stool"},
          {"Dehydration", "paedDehydration", "s", "None|Mild|Moderate|Severe"},
          {"Respiratory Distress", "paedRespiratoryDistress", "s",
           "None|Mild (tachypnoea)|Moderate (subcostal recession)|Severe (nasal flaring + "
           "grunt)|Cyanosis"},
          {"Rash", "paedRash", "s",
           "None|Maculopapular|Vesicular|Petechial / Purpuric|Urticarial|Other"}}},
    };
    return sections;
}

// A Yes|No entry and its count or details, such as gynStillBirth and gynNoStillBirths, are
// separate entries; nothing in the table ties one to the other. LMP and EDD are kind "i", so they
// are held as text and not as dates.
const QList<Section>& obstetricSections() {
    static const QList<Section> sections = {
        {"Obstetric History",
         {{"Gravidity", "gynGravidity", "i", ""},
          {"Parity / No of Previous Pregnancies", "gynParity", "i", ""},
          {"No of Surviving Children", "gynNoSurvivingChildren", "i", ""},
          {"LMP (Last Menstrual Period)", "gynLmp", "i", ""},
          {"EDD (Expected Delivery Date)", "gynEdd", "i", ""},
          {"Gestational Age (weeks)", "gynGestationalAge", "i", ""},
          {"Still Birth", "gynStillBirth", "s", "Yes|No"},
          {"No of Still Births", "gynNoStillBirths", "i", ""},
          {"Abortions", "gynAbortions", "s", "Yes|No"},
          {"No of Abortions", "gynNoAbortions", "i", ""},
          {"Caesarian", "gynCaesarian", "s", "Yes|No"},
          {"No of Caesarians", "gynNoCaesarians", "i", ""}}},
        {"Antenatal",
         {{"Infection", "gynInfection", "s", "Yes|No|Unknown"},
          {"Infection Details", "gynInfectionDetails", "t", ""},
          {"Had Accident During Pregnancy?", "gynHadAccident", "s", "Yes|No"},
          {"Details of Accident", "gynAccidentDetails", "t", ""},
          {"Smoking", "gynSmoking", "s", "Yes|No|Former Smoker"},
          {"Use of Drugs or Prescriptions", "gynUseOfDrugs", "s", "Yes|No"},
          {"Drug Details", "gynDrugDetails", "t", ""},
          {"Chronic Illness / Allergies", "gynChronicIllness", "s", "Yes|No"},
          {"Details of Illness / Allergies", "gynChronicIllnessDetails", "t", ""}}},
        {"Perinatal",
         {{"Mode of Delivery", "gynModeOfDelivery", "s",
           "Normal Vaginal Delivery|Caesarean Section|Forceps|Vacuum|Breech|Other"},
          {"Delivery Complications", "gynDeliveryComplications", "s",
           "None|PPH|Prolonged Labour|Fetal Distress|Cord Prolapse|Other"},
          {"Amount of Blood Lost (mls)", "gynBloodLostMl", "i", ""},
          {"Duration of Labour (mins)", "gynLabourDurationMin", "i", ""},
          {"Mother's Condition", "gynMothersCondition", "s", "Good|Fair|Poor|Critical|Deceased"},
          {"Details of Condition", "gynConditionDetails", "t", ""},
          {"Baby Alive", "gynBabyAlive", "s", "Yes|No"},
          {"If No, Describe Cause of Death", "gynCauseOfDeath", "i", ""}}},
    };
    return sections;
}

// Walks the tables in the order the loop names them and drops kind and options. The paediatric
// table has 23 fields and the obstetric one 29, so the result has 52 pairs: index 0 is Weight (kg)
// with paedWeightKg, and index 23 is Gravidity with gynGravidity. Adding a paediatric field moves
// the obstetric indexes up, so look entries up by key.
QList<QStringList> allClinicalExtraFields() {
    QList<QStringList> out;
    for (const auto* table : {&paediatricSections(), &obstetricSections()})
        for (const Section& s : *table)
            for (const ExtraField& f : s.fields)
                out.append(QStringList{f.label, f.key});
    return out;
}

} // namespace visit_fields
