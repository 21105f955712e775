// What the specialty page's suites share: the service, prompts answered, services switched on,
// a patient chosen and the labels read.
#pragma once

#include "api/desktop_api.h"
#include "screens/specialty/specialty_screen.h"
#include "service_session.h"

#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QtTest>

class SpecialtySuite {
protected:
    ServiceSession _s;

    // Answers the open prompt with the text; an empty text cancels it.
    void answer(const QString& text) {
        QDialog* dlg = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dlg = visibleDialog(QStringLiteral("kitDialog"))), 5000);
        if (text.isEmpty()) {
            dlg->reject();
        } else {
            QVERIFY(typeInto(dlg, QStringLiteral("askField"), text));
            QVERIFY(clickNamed(dlg, QStringLiteral("dialogOk")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("kitDialog")) != dlg, 5000);
    }

    void enable(const char* key) {
        _s.request("POST", "/api/specialty/enable",
                   {{"specialty", key},
                    {"enabled", true},
                    {"reviewerName", "Dr. Okello"},
                    {"reason", "Minute 9"}});
    }

    // Finds the patient by name and chooses the first result.
    void choosePatient(SpecialtyScreen& screen, const QString& name) {
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spSearchField")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), name));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        TRY_CLICK(&screen, QStringLiteral("spResult0"));
    }

    // The text of the label shown under that name (not one of a redraw going away).
    static QString text(QWidget* in, const QString& name) {
        for (auto* l : in->findChildren<QLabel*>(name))
            if (!l->isHidden())
                return l->text();
        return {};
    }

    static QString day(int offset) {
        return QDate::currentDate().addDays(offset).toString(Qt::ISODate);
    }
};
