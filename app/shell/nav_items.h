#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Page ids the shell itself refers to.
namespace Page {
inline constexpr int backToPlatform = -2; // no page: leaves acting for an organisation
inline constexpr int sites = -1;
inline constexpr int patients = 0;
inline constexpr int visits = 1;
inline constexpr int staff = 7;
inline constexpr int backup = 9;
inline constexpr int sync = 10;
inline constexpr int updates = 12;
inline constexpr int dashboard = 13;
inline constexpr int network = 59;
inline constexpr int criticalResults = 58;
inline constexpr int profile = 61;
} // namespace Page

// One navigation entry.
struct NavItem {
    NavItem(int id, QString label, QString icon, QString group,
            std::optional<QString> section = std::nullopt, bool adminOnly = false,
            QStringList roles = {})
        : id(id), label(std::move(label)), icon(std::move(icon)), group(std::move(group)),
          section(std::move(section)), adminOnly(adminOnly), roles(std::move(roles)) {}

    int id = 0;
    QString label;
    QString icon; // an icon name; empty where any picture will do
    QString group;
    std::optional<QString> section;
    bool adminOnly = false;
    // When not empty, only these roles see the entry, whatever their sections: a page whose
    // every action the service keeps to these roles.
    QStringList roles;

    bool operator==(const NavItem& other) const = default;
};

using NavItems = QList<NavItem>;

const NavItems& mainMenu();
// Every entry the administration menu can draw on, "This computer" entries last.
const NavItems& adminList();
// The page ids of the administration menu, in the order shown.
const QList<int>& adminMenuPlaces();
const NavItems& platformMenu();
const NavItems& networkPractitionerMenu();
const NavItem& backToPlatformItem();

// Sections a role sees when the service has given none; none for a role without a row.
std::optional<QSet<QString>> fallbackSections(const std::optional<QString>& role);
// The sections of an independent practice; physio only when approved for physiotherapy.
QSet<QString> practiceSectionSet(bool physiotherapyApproved);

// The entries one user sees. sections: the role's permitted sections as the service last
// gave them (none when it gave none); practiceSections: set when the user runs a practice.
NavItems visibleNav(const std::optional<QString>& role, bool acting,
                    const std::optional<QStringList>& sections,
                    const std::optional<QSet<QString>>& practiceSections);
NavItems _adminMenu(const QSet<int>& excluded);

// "Good Hope Medical Centre" -> "GHMC"; "VVH" when nothing is left.
QString siteInitials(const std::optional<QString>& name);

// The operator sections shown by the platform screen (ids 101-105, 107-112).
const QSet<int>& platformSectionIds();
// Titles of the administrative list pages, by page id.
const QMap<int, QString>& adminListPageTitles();
// The page title; empty for an id without one.
QString _title(int id);
