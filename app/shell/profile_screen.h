#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// The signed-in user's own page: the staff record in four tabs, editing and the password.
class ProfileScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ProfileScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    // The keys the edit form holds, in the order the save sends them.
    static const QStringList& editableKeys();
    // Up to two upper-case initials of the full name.
    static QString initials(const QString& fullName);

    const Json& profile() const { return _profile; }
    bool loaded() const { return _loaded; }
    bool editing() const { return _editing; }
    // The profile shown was made from the access token because the service could not be read.
    bool fromToken() const { return _fromToken; }

private:
    QCoro::Task<> _load();
    QCoro::Task<> _save();
    QCoro::Task<> _changePw();
    void _startEdit();
    QString _v(const char* key) const;
    void _rebuild();
    QWidget* _header();
    QWidget* _body();
    QWidget* _viewBody();
    QWidget* _editBody();
    QWidget* _securityBody();

    DesktopApi& _api;
    Json _profile = Json::object();
    bool _loaded = false;
    bool _editing = false;
    bool _fromToken = false;
    int _tab = 0;
    std::optional<QString> _passwordError;
    QMap<QString, TextController*> _edit;
    TextController _currentPw;
    TextController _newPw;
    TextController _confirmPw;
    QVBoxLayout* _column = nullptr;
};
