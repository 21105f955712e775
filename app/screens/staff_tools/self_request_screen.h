// The walk-in self-request: medicines from the pharmacy, tests from the laboratory or scans
// from radiology for a person without a visit. The service records it and makes its invoice,
// priced from the clinic's own items and catalogue; the person pays at the cashier.
#pragma once

#include "kit/web_kit.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

class DesktopApi;
class QAbstractItemModel;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QStandardItemModel;
class QVBoxLayout;

// A drop-down over a list of tens of thousands of items: its popup draws only the rows in view
// and filters as the user types, where a combo box measures every item's text when it opens.
// The model's rows carry the item's id under Qt::UserRole.
class ItemPicker : public QPushButton {
public:
    ItemPicker(QAbstractItemModel* model, const QString& shown, QWidget* parent = nullptr);
    std::function<void(QString)> onChosen;
    void showPopup();
    void hidePopup();
    bool popupShown() const;
    QListView* view() const { return _view; }
    // Picks the row with that id as a user would; false when no row has it.
    bool choose(const QString& id);

private:
    void _pick(const QModelIndex& index);
    QAbstractItemModel* _model;
    QFrame* _popup = nullptr;
    QLineEdit* _filter = nullptr;
    QListView* _view = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
};

class SelfRequestScreen : public QWidget, public WebKit {
public:
    SelfRequestScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString role;
    std::optional<QString> _error;
    QString _site;
    int _tab = 0;
    JsonList _recent, _items, _inventory, _services, _results;
    qint64 _recentTotal = 0; // how many there are, of which _recent are the newest
    std::optional<Json> _patient;
    TextController _search, _first, _last, _phone;
    QString _sex = QStringLiteral("UNKNOWN");
    bool _newPatient = false;
    JsonList _lines, _drugs;

    QStringList _tabs() const;
    QString _kind() const;
    bool _ready() const;
    bool _patientOk() const;
    // The body "Submit request" sends.
    Json _body() const;

    QCoro::Task<> _load();
    QCoro::Task<JsonList> _list(QString path);
    // Every page of a list the service answers 10,000 at a time (the items, the stock rows).
    QCoro::Task<JsonList> _listAll(QString path);
    QCoro::Task<> _find();
    QCoro::Task<> _submit();
    void _addLine();
    void _pickItem(Json& line, const QString& id);
    void rebuild();

private:
    QWidget* _lineRow(int index);
    QWidget* _extraRow(int index);
    QWidget* _drugRow(JsonList& lines, int index, bool drugsOnly, const QString& name);
    QWidget* _patientCard();
    QWidget* _linesCard();
    QWidget* _drugsCard();
    QWidget* _recentTable();
    void _refreshReady();
    void _fillModels();
    QVBoxLayout* _region = nullptr;
    QPointer<QPushButton> _submitButton;
    // One model of the items for every drop-down (a list of 50,000 is made once per load).
    QStandardItemModel* _allItems = nullptr;
    QStandardItemModel* _drugItems = nullptr;
};
