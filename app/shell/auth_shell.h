#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The small pictures of the sign-in screens, drawn rather than shipped.
enum class AuthGlyph {
    Mail,
    Lock,
    Pin,
    Eye,
    EyeOff,
    Error,
    Info,
    WifiOff,
    VerifiedUser,
    Sync,
    HospitalCross,
};
QPixmap authGlyph(AuthGlyph glyph, int size, const QColor& color);

// A small turning indicator: shows activity, not a fraction.
class AuthSpinner : public QWidget {
    Q_OBJECT
public:
    explicit AuthSpinner(int size, QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor _color;
    QTimer* _timer;
    int _angle = 0;
};

// The logo, square; a white square with a hospital cross when the image cannot be read.
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    explicit BrandLogo(qreal size, QWidget* parent = nullptr);

    bool showsImage() const { return !_image.isNull(); }
    qreal size() const { return _size; }

    // The image's file: by default assets/logo.png in the installation's data folder.
    static QString assetPath();
    static void setAssetPath(std::optional<QString> path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal _size;
    QPixmap _image;
};

// One input of a sign-in form: a caption, a leading icon and, for passwords, an eye button.
class AuthField : public QWidget {
    Q_OBJECT
public:
    enum class Keyboard { Text, Email, Number };

    AuthField(QString label, AuthGlyph icon, bool password = false,
              std::function<void()> submit = {}, bool autofocus = false,
              Keyboard keyboard = Keyboard::Text, QWidget* parent = nullptr);

    QLineEdit* input() const { return _input; }
    QString text() const;
    void setText(const QString& text);
    void clear();
    QString label() const;
    void setLabel(const QString& label);
    void setSubmit(std::function<void()> submit) { _submit = std::move(submit); }
    bool obscured() const { return _obscured; }
    QAction* eyeAction() const { return _eye; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _applyObscured();

    QLabel* _caption;
    QLineEdit* _input;
    QAction* _eye = nullptr;
    std::function<void()> _submit;
    bool _password;
    bool _autofocus;
    Keyboard _keyboard;
    bool _obscured = true;
};

// Filled (primary) or outlined (secondary). A busy primary button shows a spinner only.
class AuthButton : public QPushButton {
    Q_OBJECT
public:
    AuthButton(QString label, std::function<void()> action = {}, bool busy = false,
               bool secondary = false, QWidget* parent = nullptr);

    QString label() const { return _label; }
    bool busy() const { return _busy; }
    bool secondary() const { return _secondary; }
    void setBusy(bool busy);
    void setAction(std::function<void()> action);
    AuthSpinner* spinner() const { return _spinner; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh();

    QString _label;
    std::function<void()> _action;
    bool _busy;
    bool _secondary;
    AuthSpinner* _spinner = nullptr;
};

// A tinted box with an icon: red for errors, blue for information.
class AuthNotice : public QFrame {
    Q_OBJECT
public:
    AuthNotice(QString text, bool error, QWidget* parent = nullptr);

    QString text() const { return _text; }
    bool error() const { return _error; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    bool _error;
};

// The blue brand panel on the left of the wide frame.
class BrandPanel : public QWidget {
    Q_OBJECT
public:
    explicit BrandPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The frame of every screen before the home shell: the brand panel beside a white card on
// wide windows, the card alone (with a small logo) below 900 pixels.
class AuthShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideFrom = 900;

    AuthShell(QString title, std::optional<QString> subtitle, QList<QWidget*> children,
              QWidget* parent = nullptr);

    // For screens that keep their inputs across forms: widgets left out that carry the
    // property "authKeep" stay (hidden) in the card, all others are deleted.
    void setContent(QString title, std::optional<QString> subtitle, QList<QWidget*> children);
    QList<QWidget*> content() const { return _children; }
    bool wide() const { return _wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _applyWidth();

    BrandPanel* _brand;
    QWidget* _formPanel;
    BrandLogo* _smallLogo;
    QLabel* _title;
    QLabel* _subtitle;
    QVBoxLayout* _childLayout;
    QList<QWidget*> _children;
    bool _wide = true;
};

// The whole-window start-up picture: progress while starting, the failure afterwards.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    SplashScreen(std::function<void()> retry, std::function<void()> copyDiagnostics, QString text,
                 bool failed, QString detail, QWidget* parent = nullptr);

    static inline const QString copiedText =
        QStringLiteral("Diagnostics copied. Paste them into your message to support.");

protected:
    void paintEvent(QPaintEvent* event) override;
};
