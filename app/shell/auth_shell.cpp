/*
 * Paints and lays out the sign-in pages and the start-up splash. AuthShell puts a brand panel
 * beside a scrolling form card and swaps the card's widgets through setContent, while its width
 * decides whether the panel or a small logo shows. The fields, notices, brand points and splash
 * take their icons from authGlyph, which draws them in code at the asked size and colour. Fields
 * and buttons keep their state in members and pass each change through one private method that
 * brings the widget into line. The logo's image path is shared by the whole process and read when
 * a logo is built, so an override must be set before that.
 */
#include "shell/auth_shell.h"

#include "kit/web_kit.h"
#include "platform/service_bundle.h"
#include "theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor brandBlue{0x1D, 0x4E, 0xD8};
const QColor brandDeep{0x1E, 0x3A, 0x8A};
const QColor errorTone{0xB3, 0x26, 0x1E};

// Holds the override in a function-local static, built on first use, so it doesn't depend on the
// order in which globals are set up. The reference lets setAssetPath write the same object that
// assetPath reads.
std::optional<QString>& assetOverride() {
    static std::optional<QString> path;
    return path;
}

// Fills the whole widget, running from the top left corner to the bottom right. The white text of
// the brand panel and the splash relies on this dark ground.
void paintBrandGradient(QWidget* widget) {
    QPainter p(widget);
    QLinearGradient gradient(widget->rect().topLeft(), widget->rect().bottomRight());
    gradient.setColorAt(0, brandBlue);
    gradient.setColorAt(1, brandDeep);
    p.fillRect(widget->rect(), gradient);
}

// Makes a wrapping label that shows its text literally, so angle brackets in it appear as typed.
// The label has no parent yet: the caller has to put it in a layout, which then gives it an owner.
QLabel* plainLabel(const QString& text, const QString& name = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Builds a cross from two bars, each 34% of the box's width thick: a box 100 wide gets arms
// running from 33 to 67. Both thicknesses come from the width, so the arms reach evenly only in a
// square box.
QPainterPath crossPath(const QRectF& box) {
    const qreal thick = box.width() * 0.34;
    QPainterPath path;
    path.addRect(QRectF(box.center().x() - thick / 2, box.top(), thick, box.height()));
    path.addRect(QRectF(box.left(), box.center().y() - thick / 2, box.width(), thick));
    // The bars overlap in the middle. With the default odd-even rule that square would count as
    // outside and leave a hole; the winding rule keeps it filled, and simplified() then joins both
    // bars into one outline.
    path.setFillRule(Qt::WindingFill);
    return path.simplified();
}

// Draws a filled disc with a mark in its middle, on a square of side s. With exclamation set the
// bar stands above the dot, and without it the dot stands above the bar, which gives an "i".
void drawCircledMark(QPainter& p, qreal s, const QColor& color, bool exclamation) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    // A white badge gets a blue mark, any other colour a white one.
    p.setBrush(color == QColor(Qt::white) ? brandBlue : QColor(Qt::white));
    const qreal w = s * 0.1;
    if (exclamation) {
        p.drawRoundedRect(QRectF(s / 2 - w / 2, s * 0.25, w, s * 0.32), w / 2, w / 2);
        // The dot is one pixel wider than the bar and moved half a pixel left to stay centred. At
        // s = 20 the bar is 2 wide and the dot 3, so the dot doesn't fade at small sizes.
        p.drawEllipse(QRectF(s / 2 - w / 2 - 0.5, s * 0.64, w + 1, w + 1));
    } else {
        p.drawEllipse(QRectF(s / 2 - w / 2 - 0.5, s * 0.24, w + 1, w + 1));
        p.drawRoundedRect(QRectF(s / 2 - w / 2, s * 0.42, w, s * 0.34), w / 2, w / 2);
    }
}

} // namespace

// Each shape is given in fractions of the size, so one drawing serves the 18 pixel field icons and
// the 40 pixel splash icon alike. Outlined shapes use the pen set up before the switch; filled
// ones turn the pen off first so that the stroke doesn't fatten them.
QPixmap authGlyph(AuthGlyph glyph, int size, const QColor& color) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The stroke grows with the icon but stops thinning at 1.2: size 22 gives 2.0, size 18 about
    // 1.64, and sizes below about 13 all get 1.2.
    QPen pen(color, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AuthGlyph::Mail: {
        const QRectF box(s * 0.12, s * 0.24, s * 0.76, s * 0.52);
        p.drawRoundedRect(box, s * 0.06, s * 0.06);
        p.drawPolyline(
            QPolygonF({box.topLeft() + QPointF(s * 0.04, s * 0.04), QPointF(s / 2, s * 0.52),
                       box.topRight() + QPointF(-s * 0.04, s * 0.04)}));
        break;
    }
    case AuthGlyph::Lock: {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half of the circle. Its ends lie at 0.34 of the height, where the two
        // straight sides begin.
        p.drawArc(QRectF(s * 0.3, s * 0.14, s * 0.4, s * 0.4), 0, 180 * 16);
        p.drawLine(QPointF(s * 0.3, s * 0.34), QPointF(s * 0.3, s * 0.46));
        p.drawLine(QPointF(s * 0.7, s * 0.34), QPointF(s * 0.7, s * 0.46));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The body starts at 0.44, slightly above the 0.46 where the sides end, so no gap shows
        // between them.
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.44, s * 0.6, s * 0.42), s * 0.07, s * 0.07);
        break;
    }
    case AuthGlyph::Pin: {
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.28, s * 0.8, s * 0.44), s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The dots' centres fall at 0.3, 0.5 and 0.7 of the width, evenly about the middle.
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.3 + 0.2 * i), s / 2), s * 0.06, s * 0.06);
        break;
    }
    case AuthGlyph::Eye:
    case AuthGlyph::EyeOff: {
        QPainterPath almond;
        almond.moveTo(s * 0.08, s / 2);
        // A quadratic curve passes only halfway towards its control point, so the lids reach 0.29
        // and 0.71 of the height, not 0.08 and 0.92.
        almond.quadTo(s / 2, s * 0.08, s * 0.92, s / 2);
        almond.quadTo(s / 2, s * 0.92, s * 0.08, s / 2);
        p.drawPath(almond);
        // The brush is set only after the almond is drawn; set earlier, it would fill the whole
        // eye and hide the pupil.
        p.setBrush(color);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
        if (glyph == AuthGlyph::EyeOff)
            p.drawLine(QPointF(s * 0.16, s * 0.84), QPointF(s * 0.84, s * 0.16));
        break;
    }
    case AuthGlyph::Error:
        drawCircledMark(p, s, color, true);
        break;
    case AuthGlyph::Info:
        drawCircledMark(p, s, color, false);
        break;
    case AuthGlyph::WifiOff: {
        // The arcs share a centre low in the square and each spans 45 to 135 degrees, the quarter
        // that faces up. The largest radius, 0.62, reaches up to 0.18 of the height, so the fan
        // stays inside the pixmap.
        const QPointF centre(s / 2, s * 0.8);
        for (qreal r : {s * 0.62, s * 0.42, s * 0.22})
            p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        p.drawLine(QPointF(s * 0.14, s * 0.14), QPointF(s * 0.86, s * 0.86));
        break;
    }
    case AuthGlyph::VerifiedUser: {
        QPainterPath shield;
        shield.moveTo(s / 2, s * 0.08);
        shield.lineTo(s * 0.84, s * 0.22);
        shield.quadTo(s * 0.84, s * 0.72, s / 2, s * 0.92);
        shield.quadTo(s * 0.16, s * 0.72, s * 0.16, s * 0.22);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawPolyline(QPolygonF({QPointF(s * 0.34, s * 0.5), QPointF(s * 0.46, s * 0.62),
                                  QPointF(s * 0.68, s * 0.38)}));
        break;
    }
    case AuthGlyph::Sync: {
        const QRectF ring(s * 0.18, s * 0.18, s * 0.64, s * 0.64);
        // The two arcs cover 20 to 160 and 200 to 340 degrees, leaving gaps of 40 degrees at the
        // right and left sides where the arrow heads go.
        p.drawArc(ring, 20 * 16, 140 * 16);
        p.drawArc(ring, 200 * 16, 140 * 16);
        // Arrow heads at the ends of the two arcs.
        const qreal a = s * 0.12;
        // The upper arc ends at 160 degrees, near 0.20 across and 0.39 down, so its head sits just
        // there and points down. The right one mirrors it through the centre and points up, which
        // makes both arcs seem to turn the same way.
        const QPointF left(s * 0.18 + s * 0.02, s * 0.42);
        const QPointF right(s * 0.82 - s * 0.02, s * 0.58);
        p.drawPolyline(QPolygonF({left + QPointF(-a, -a), left, left + QPointF(a, -a)}));
        p.drawPolyline(QPolygonF({right + QPointF(-a, a), right, right + QPointF(a, a)}));
        break;
    }
    case AuthGlyph::HospitalCross:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(crossPath(QRectF(0, 0, s, s)));
        break;
    }
    return pixmap;
}

// ---- AuthSpinner ----

AuthSpinner::AuthSpinner(int size, QColor color, QWidget* parent)
    : QWidget(parent), _color(std::move(color)), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("authSpinner"));
    setFixedSize(size, size);
    // A step of 24 degrees every 40 ms makes 15 steps, or about 0.6 seconds, for a full turn. The
    // timer isn't started here: showEvent and hideEvent run it, so a hidden spinner causes no
    // wake-ups.
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 24) % 360;
        update();
    });
}

void AuthSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max(2.0, width() / 9.0);
    p.setPen(QPen(_color, w, Qt::SolidLine, Qt::RoundCap));
    // The box is drawn in by the full stroke width, so that the stroke and its round ends aren't
    // cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(w, w, -w, -w);
    // Positive angles run anticlockwise in Qt, so the negated start turns the arc clockwise. The
    // arc covers 270 degrees; the open quarter is what makes the turning visible.
    p.drawArc(box, -_angle * 16, 270 * 16);
}

void AuthSpinner::showEvent(QShowEvent*) {
    _timer->start();
}

// The angle is kept, so the spinner goes on from the same place when it's shown again.
void AuthSpinner::hideEvent(QHideEvent*) {
    _timer->stop();
}

// ---- BrandLogo ----

BrandLogo::BrandLogo(qreal size, QWidget* parent) : QWidget(parent), _size(size) {
    setObjectName(QStringLiteral("brandLogo"));
    // A fractional size is rounded up for the widget, such as 59.5 to 60, while painting keeps the
    // exact size, so the logo is never cropped by its own widget.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // The file is read once, here. A later setAssetPath changes only logos built after it.
    _image = QPixmap(assetPath());
}

QString BrandLogo::assetPath() {
    if (assetOverride())
        return *assetOverride();
    return ServiceBundle::instance().installFolder() + QStringLiteral("/data/assets/logo.png");
}

// Passing no value drops the override, and assetPath goes back to the file in the install folder.
void BrandLogo::setAssetPath(std::optional<QString> path) {
    assetOverride() = std::move(path);
}

void BrandLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    const qreal radius = _size * 0.24;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    p.setClipPath(clip);
    // A file that is absent or can't be decoded leaves a null pixmap. This check also keeps the
    // scale below from dividing by a zero width or height.
    if (!_image.isNull()) {
        // Scaled to cover: the shorter side fills the square, the rest is cut off.
        const QSizeF source = _image.size();
        // For a 200 by 100 image on a 60 pixel logo the ratios are 0.3 and 0.6. The larger wins,
        // the image becomes 120 by 60, and the target starts at -30, so 30 pixels are cut off on
        // each side.
        const qreal scale = std::max(_size / source.width(), _size / source.height());
        const QSizeF drawn = source * scale;
        const QRectF target((_size - drawn.width()) / 2, (_size - drawn.height()) / 2,
                            drawn.width(), drawn.height());
        p.drawPixmap(target, _image, QRectF(QPointF(0, 0), source));
        return;
    }
    p.fillRect(box, Qt::white);
    const qreal cross = _size * 0.6;
    p.setPen(Qt::NoPen);
    p.setBrush(brandBlue);
    p.drawPath(crossPath(QRectF((_size - cross) / 2, (_size - cross) / 2, cross, cross)));
}

// ---- AuthField ----

AuthField::AuthField(QString label, AuthGlyph icon, bool password, std::function<void()> submit,
                     bool autofocus, Keyboard keyboard, QWidget* parent)
    : QWidget(parent), _caption(new QLabel(label)), _input(new QLineEdit),
      _submit(std::move(submit)), _password(password), _autofocus(autofocus), _keyboard(keyboard) {
    setObjectName(QStringLiteral("authField"));
    _caption->setObjectName(QStringLiteral("authFieldLabel"));
    _caption->setTextFormat(Qt::PlainText);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _caption->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Theme::muted.name()));
    column->addWidget(_caption);
    _input->setObjectName(QStringLiteral("authFieldInput"));
    _input->setPlaceholderText(label);
    _input->setAccessibleName(label);
    _input->setMinimumHeight(44);
    _input->addAction(QIcon(authGlyph(icon, 18, Theme::muted)), QLineEdit::LeadingPosition);
    column->addWidget(_input);
    // Enter in the field submits the form. The check is needed because calling an empty
    // std::function throws.
    connect(_input, &QLineEdit::returnPressed, this, [this] {
        if (_submit)
            _submit();
    });
    if (_password) {
        _input->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        // The eye is made with an empty icon, since _applyObscured gives it its icon and wording.
        // Only password fields have one, so code that uses _eye must first rule out the others.
        _eye = _input->addAction(QIcon(), QLineEdit::TrailingPosition);
        _eye->setObjectName(QStringLiteral("authFieldEye"));
        connect(_eye, &QAction::triggered, this, [this] {
            _obscured = !_obscured;
            _applyObscured();
        });
    }
    // This has to come after the eye is created, because for a password field the method uses it
    // at once.
    _applyObscured();
}

// Brings the echo mode, keyboard hints and eye into line with _obscured. The hints are put
// together from nothing on each call, so those added for a hidden password are gone once it's
// shown. A field that isn't a password gets its keyboard hints and nothing else.
void AuthField::_applyObscured() {
    Qt::InputMethodHints hints;
    if (_keyboard == Keyboard::Email)
        hints |= Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
    else if (_keyboard == Keyboard::Number)
        hints |= Qt::ImhDigitsOnly;
    if (!_password) {
        _input->setInputMethodHints(hints);
        return;
    }
    _input->setEchoMode(_obscured ? QLineEdit::Password : QLineEdit::Normal);
    // No predictive text or automatic substitutions on a hidden password.
    if (_obscured)
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    _input->setInputMethodHints(hints);
    // The icon and tooltip tell what a click will do, not the present state: a hidden password
    // shows the open eye and "Show", a visible one the crossed eye and "Hide".
    _eye->setIcon(
        QIcon(authGlyph(_obscured ? AuthGlyph::Eye : AuthGlyph::EyeOff, 18, Theme::muted)));
    _eye->setToolTip(_obscured ? QStringLiteral("Show") : QStringLiteral("Hide"));
    _eye->setText(_eye->toolTip());
}

QString AuthField::text() const {
    return _input->text();
}

void AuthField::setText(const QString& text) {
    _input->setText(text);
}

void AuthField::clear() {
    _input->clear();
}

QString AuthField::label() const {
    return _caption->text();
}

// The label appears as caption, placeholder and accessible name. All three change together, so a
// screen reader announces what is on the screen.
void AuthField::setLabel(const QString& label) {
    _caption->setText(label);
    _input->setPlaceholderText(label);
    _input->setAccessibleName(label);
}

// Asks for the focus on every show, not just the first. The zero timer puts it off until control
// is back in the event loop, when the showing is done; with _input as its context the call is
// dropped if the input is destroyed first, and the visibility check covers a field hidden again
// meanwhile.
void AuthField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_autofocus)
        QTimer::singleShot(0, _input, [input = _input] {
            if (input->isVisible())
                input->setFocus(Qt::OtherFocusReason);
        });
}

// ---- AuthButton ----

AuthButton::AuthButton(QString label, std::function<void()> action, bool busy, bool secondary,
                       QWidget* parent)
    : QPushButton(parent), _label(std::move(label)), _action(std::move(action)), _busy(busy),
      _secondary(secondary) {
    setProperty("variant", _secondary ? QStringLiteral("outlined") : QStringLiteral("filled"));
    setMinimumHeight(44);
    setCursor(Qt::PointingHandCursor);
    // Only a filled button has a spinner. It's hidden explicitly, because otherwise Qt would show
    // the child along with the button.
    if (!_secondary) {
        _spinner = new AuthSpinner(18, Qt::white, this);
        _spinner->hide();
    }
    // Both conditions are tested again at the click, so the action can't be started a second time
    // while the button is busy.
    connect(this, &QPushButton::clicked, this, [this] {
        if (_action && !_busy)
            _action();
    });
    _refresh();
}

void AuthButton::setBusy(bool busy) {
    _busy = busy;
    _refresh();
}

void AuthButton::setAction(std::function<void()> action) {
    _action = std::move(action);
    _refresh();
}

// Derives the look from _action, _busy and _secondary, so whatever changes one of them must call
// this. Without an action the button is disabled even when idle. While busy, a filled button swaps
// its text for the spinner, whereas an outlined one keeps its label and is just disabled.
void AuthButton::_refresh() {
    setEnabled(_action && !_busy);
    const bool spinning = _spinner && _busy;
    setText(spinning ? QString() : _label);
    if (_spinner) {
        _spinner->setVisible(spinning);
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    }
}

// The layout sets the final size after construction, so the spinner has to be centred again here.
// In a button of 200 by 44 the 18 pixel spinner lands at 91, 13.
void AuthButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    if (_spinner)
        _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

// ---- AuthNotice ----

AuthNotice::AuthNotice(QString text, bool error, QWidget* parent)
    : QFrame(parent), _text(std::move(text)), _error(error) {
    setObjectName(QStringLiteral("authNotice"));
    setProperty("error", _error);
    const QColor tone = _error ? errorTone : brandBlue;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("authNoticeIcon"));
    icon->setPixmap(authGlyph(_error ? AuthGlyph::Error : AuthGlyph::Info, 20, tone));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    // The text often comes from the service: never read as markup.
    auto* label = plainLabel(_text, QStringLiteral("authNoticeText"));
    // Lets the user select and copy the message, for instance to pass an error on.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(tone.name()));
    row->addWidget(label, 1);
}

// Tints the box with the same tone as its icon and text, at 8% for the fill and 35% for the
// border.
void AuthNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = _error ? errorTone : brandBlue;
    QColor fill = tone;
    fill.setAlphaF(0.08);
    QColor border = tone;
    border.setAlphaF(0.35);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // A one pixel pen is centred on its path. Moving the rectangle in by half a pixel puts the
    // straight edges on whole pixels and keeps the border inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- BrandPanel ----

namespace {

// Builds one row of the brand panel, an icon square beside a title and a line of text. The widget
// is returned without a parent; adding it to the panel's layout gives it one.
QWidget* brandPoint(AuthGlyph glyph, const QString& title, const QString& text) {
    auto* point = new QWidget;
    auto* row = new QHBoxLayout(point);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* square = new QLabel;
    square->setFixedSize(40, 40);
    square->setAlignment(Qt::AlignCenter);
    square->setStyleSheet(
        QStringLiteral("background: rgba(255,255,255,0.16); border-radius: 10px;"));
    square->setPixmap(authGlyph(glyph, 22, Qt::white));
    row->addWidget(square, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* head = plainLabel(title);
    head->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 15px;"));
    auto* body = plainLabel(text);
    body->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.82); font-size: 13px;"));
    texts->addWidget(head);
    texts->addWidget(body);
    row->addLayout(texts, 1);
    return point;
}

} // namespace

BrandPanel::BrandPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brandPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 40, 48, 40);
    column->setSpacing(18);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the vertical middle.
    column->addStretch(1);
    column->addWidget(new BrandLogo(76), 0, Qt::AlignLeft);
    auto* name = plainLabel(QStringLiteral("Velmora Vuvove"), QStringLiteral("brandName"));
    name->setStyleSheet(QStringLiteral("color: white; font-size: 30px; font-weight: 800;"));
    column->addWidget(name);
    auto* line =
        plainLabel(QStringLiteral("Clinic records that keep working when the internet does not."),
                   QStringLiteral("brandTagline"));
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85); font-size: 16px;"));
    column->addWidget(line);
    column->addSpacing(12);
    column->addWidget(brandPoint(
        AuthGlyph::WifiOff, QStringLiteral("Works offline"),
        QStringLiteral(
            "Register patients, record visits and dispense medicines with no connection.")));
    column->addWidget(brandPoint(
        AuthGlyph::VerifiedUser, QStringLiteral("Protected sign-in"),
        QStringLiteral("Administrators confirm every sign-in with an authenticator app.")));
    column->addWidget(brandPoint(AuthGlyph::Sync, QStringLiteral("Connects when online"),
                                 QStringLiteral("Link this computer to your Velmora account and "
                                                "send records when you reconnect.")));
    column->addStretch(1);
}

void BrandPanel::paintEvent(QPaintEvent*) {
    paintBrandGradient(this);
}

// ---- AuthShell ----

AuthShell::AuthShell(QString title, std::optional<QString> subtitle, QList<QWidget*> children,
                     QWidget* parent)
    : QWidget(parent), _brand(new BrandPanel), _formPanel(new QWidget),
      _smallLogo(new BrandLogo(60)), _title(plainLabel({}, QStringLiteral("authTitle"))),
      _subtitle(plainLabel({}, QStringLiteral("authSubtitle"))) {
    setObjectName(QStringLiteral("authShell"));
    // A subclass of QWidget doesn't paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#authShell { background: #F4F6FA; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The factors share the width 5 to 6, so a window 1100 wide gives about 500 to the brand and
    // 600 to the form. When the brand is hidden, the form takes the whole row.
    row->addWidget(_brand, 5);
    row->addWidget(_formPanel, 6);

    auto* panelColumn = new QVBoxLayout(_formPanel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("authScroll"));
    // Lets the content grow to the size of the viewport, without which the stretches around the
    // card would have no room to centre it. In a low window the form scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    panelColumn->addWidget(scroll);

    auto* centring = new QWidget;
    centring->setObjectName(QStringLiteral("authCentring"));
    centring->setStyleSheet(QStringLiteral("#authCentring { background: #F4F6FA; }"));
    auto* centre = new QVBoxLayout(centring);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->addStretch(1);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("authCard"));
    card->setProperty("card", true);
    card->setMaximumWidth(460);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(32, 32, 32, 32);
    cardColumn->setSpacing(8);
    cardColumn->addWidget(_smallLogo, 0, Qt::AlignHCenter);
    _title->setStyleSheet(
        QStringLiteral("font-size: 24px; font-weight: 700; color: %1;").arg(Theme::ink.name()));
    cardColumn->addWidget(_title);
    _subtitle->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(Theme::muted.name()));
    cardColumn->addWidget(_subtitle);
    cardColumn->addSpacing(12);
    // Holds the caller's widgets only, apart from the logo and titles. It must exist before
    // setContent runs below.
    _childLayout = new QVBoxLayout;
    _childLayout->setSpacing(14);
    cardColumn->addLayout(_childLayout);
    // The card takes up to its 460 pixels; what is left is shared on both sides.
    auto* across = new QHBoxLayout;
    across->addStretch(1);
    across->addWidget(card, 100);
    across->addStretch(1);
    centre->addLayout(across);
    centre->addStretch(1);
    scroll->setWidget(centring);

    setContent(std::move(title), std::move(subtitle), std::move(children));
    // Sets the alignment and the visible logo for the starting width, without waiting for a first
    // resize event.
    _applyWidth();
}

// Replaces the texts and the form's widgets, matching old and new widgets by pointer. With [A, B]
// shown and [B, C] passed, A is taken out and hidden, B is kept with whatever was typed in it, and
// the order becomes B, C. Widgets passed in get a parent through the layout.
void AuthShell::setContent(QString title, std::optional<QString> subtitle,
                           QList<QWidget*> children) {
    _title->setText(title);
    _subtitle->setText(subtitle.value_or(QString()));
    // Without a subtitle the label is hidden, so it takes up no height in the card.
    _subtitle->setVisible(subtitle.has_value());
    for (QWidget* old : std::as_const(_children)) {
        if (children.contains(old))
            continue;
        _childLayout->removeWidget(old);
        old->hide();
        // A widget with the "authKeep" property is only hidden, so its holder can pass it in again
        // later. The others are deleted from the event loop, not at once, since this call may come
        // from a signal of the very widget being removed.
        if (!old->property("authKeep").toBool())
            old->deleteLater();
    }
    // Widgets that stay are taken out too, so that adding them again below gives the new order.
    // Those dropped above still exist at this point, and removing them twice does nothing.
    for (QWidget* child : std::as_const(_children))
        _childLayout->removeWidget(child);
    _children = std::move(children);
    for (QWidget* child : std::as_const(_children)) {
        _childLayout->addWidget(child);
        // Needed for a kept widget that was hidden when it was last taken out.
        child->show();
    }
}

void AuthShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyWidth();
}

// Exactly one of the brand panel and the small logo is visible, so the brand appears once at any
// width. A width equal to wideFrom counts as wide. The texts go left beside the panel and to the
// centre under the small logo.
void AuthShell::_applyWidth() {
    _wide = width() >= wideFrom;
    _brand->setVisible(_wide);
    _smallLogo->setVisible(!_wide);
    const Qt::Alignment align = _wide ? Qt::AlignLeft : Qt::AlignHCenter;
    _title->setAlignment(align);
    _subtitle->setAlignment(align);
}

// ---- SplashScreen ----

SplashScreen::SplashScreen(std::function<void()> retry, std::function<void()> copyDiagnostics,
                           QString text, bool failed, QString detail, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("splashScreen"));
    setProperty("failed", failed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* column = new QWidget;
    column->setMaximumWidth(420);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(14);
    inner->addWidget(new BrandLogo(84), 0, Qt::AlignHCenter);
    auto* name = plainLabel(QStringLiteral("Velmora Vuvove"), QStringLiteral("splashName"));
    name->setAlignment(Qt::AlignHCenter);
    name->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: 700;"));
    inner->addWidget(name);
    if (!failed) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("splashProgress"));
        // An equal minimum and maximum of zero turns the bar into a busy indicator with no
        // percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        bar->setStyleSheet(QStringLiteral(
            "QProgressBar { background: rgba(255,255,255,0.25); border: none; border-radius: 2px; }"
            "QProgressBar::chunk { background: white; border-radius: 2px; }"));
        inner->addWidget(bar);
    } else {
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("splashErrorIcon"));
        icon->setPixmap(authGlyph(AuthGlyph::Error, 40, Qt::white));
        icon->setAlignment(Qt::AlignHCenter);
        inner->addWidget(icon);
    }
    auto* message = plainLabel(text, QStringLiteral("splashText"));
    message->setAlignment(Qt::AlignHCenter);
    message->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(message);
    auto* more = plainLabel(detail, QStringLiteral("splashDetail"));
    more->setAlignment(Qt::AlignHCenter);
    more->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.72); font-size: 13px;"));
    more->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(more);
    // The row is made only after a failure and only if there is at least one callback to offer.
    // Each button is then added just for a callback that is set, so the click handlers never call
    // an empty function.
    if (failed && (retry || copyDiagnostics)) {
        auto* buttons = new QWidget;
        buttons->setObjectName(QStringLiteral("splashButtons"));
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 8, 0, 0);
        row->setSpacing(12);
        row->addStretch(1);
        if (retry) {
            auto* again = new QPushButton(QStringLiteral("Try again"));
            again->setObjectName(QStringLiteral("retryButton"));
            again->setStyleSheet(
                QStringLiteral("QPushButton { background: white; color: #1E3A8A; border: none; }"));
            // The callback is captured by value, as the constructor's parameter is gone by the
            // time of a click.
            connect(again, &QPushButton::clicked, this, [retry] { retry(); });
            row->addWidget(again);
        }
        if (copyDiagnostics) {
            auto* copy = new QPushButton(QStringLiteral("Copy diagnostics"));
            copy->setObjectName(QStringLiteral("copyDiagnosticsButton"));
            copy->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: "
                                               "white; border: 1px solid white; }"));
            connect(copy, &QPushButton::clicked, this, [this, copyDiagnostics] {
                // The callback runs first, so the message appears only once it has returned.
                copyDiagnostics();
                Toaster::show(this, copiedText);
            });
            row->addWidget(copy);
        }
        row->addStretch(1);
        inner->addWidget(buttons);
    }
    auto* across = new QHBoxLayout;
    across->addStretch(1);
    // The large factor lets the column take up to its 420 pixels, and the two outer stretches
    // share the rest: 1000 pixels of room leave about 290 on each side.
    across->addWidget(column, 100);
    across->addStretch(1);
    outer->addLayout(across);
    outer->addStretch(1);
}

void SplashScreen::paintEvent(QPaintEvent*) {
    paintBrandGradient(this);
}
