// Main thread only. The application icon, the login banner and the pictures
// of tool buttons are PNG files compiled into the program (drawn from their
// SVG sources by scripts/render-artwork.sh); the others are drawn here with
// QPainter on a transparent 32-bit image. The overlays of the roster keep all
// but their lower right corner transparent, so they can be laid over any
// contact picture.
#include "kelvo/skin/SkinArtwork.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>
#include <iterator>

// The compiled-in pictures are linked from this static library only when
// something asks for their registration (at global scope, as Qt needs it).
static void RegisterArtwork() { Q_INIT_RESOURCE(artwork); }

namespace vx::host {

namespace {

void EnsureArtwork()
{
    static const bool registered = (RegisterArtwork(), true);
    (void)registered;
}

using Paint = std::function<void(QPainter&, double size)>;

// A compiled-in picture, by its file name under ":/artwork/" without ".png".
QImage Artwork(const QString& name)
{
    EnsureArtwork();
    QImage image(QStringLiteral(":/artwork/") + name + QStringLiteral(".png"));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The small pictures that say what a button does, by their index.
struct TToolPicture {
    int index;
    const char* name;
};
constexpr TToolPicture kToolPictures[] = {
    {3, "add-contact"},       {7, "send-file"},      {8, "mic"},           {9, "speaker"},
    {10, "mic-muted"},        {11, "speaker-muted"}, {17, "history"},      {25, "call"},
    {26, "hangup"},           {27, "page-current"},  {28, "page"},         {30, "assistance"},
    {32, "secure"},           {35, "themes"},        {38, "unfold"},       {39, "fold"},
    {45, "invite"},           {46, "window-in"},     {47, "window-out"},   {48, "window-switch"},
    {49, "full-screen"},      {50, "webcam-stop"},   {51, "webcam-start"}, {52, "photo"},
    {66, "clear"},            {67, "zoom-out"},      {68, "zoom-in"},      {69, "zoom-actual"},
    {70, "zoom-fit"},         {75, "control-request"}, {76, "control-release"}, {77, "disconnect"},
};

QImage Draw(int width, int height, const Paint& paint)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, std::min(width, height));
    return image;
}

// A person: head and shoulders, filling the square of side `s` at (x, y).
void Person(QPainter& p, double x, double y, double s, const QColor& colour)
{
    p.setPen(QPen(colour.darker(150), s / 16));
    p.setBrush(colour);
    p.drawEllipse(QRectF(x + s * 0.3, y + s * 0.05, s * 0.4, s * 0.4));
    QPainterPath body;
    body.moveTo(x + s * 0.1, y + s * 0.95);
    body.cubicTo(x + s * 0.1, y + s * 0.5, x + s * 0.9, y + s * 0.5, x + s * 0.9, y + s * 0.95);
    body.closeSubpath();
    p.drawPath(body);
}

// The signs of the presence overlays, in the lower right square of side `s`.
void Clock(QPainter& p, double x, double y, double s)
{
    p.setPen(QPen(QColor(150, 90, 0), s / 8));
    p.setBrush(QColor(255, 200, 40));
    p.drawEllipse(QRectF(x, y, s, s));
    p.drawLine(QPointF(x + s / 2, y + s / 2), QPointF(x + s / 2, y + s * 0.2));
    p.drawLine(QPointF(x + s / 2, y + s / 2), QPointF(x + s * 0.75, y + s / 2));
}

void Warning(QPainter& p, double x, double y, double s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 40, 40));
    p.drawEllipse(QRectF(x, y, s, s));
    p.setPen(QPen(Qt::white, s / 6));
    p.drawLine(QPointF(x + s / 2, y + s * 0.2), QPointF(x + s / 2, y + s * 0.55));
    p.drawPoint(QPointF(x + s / 2, y + s * 0.78));
}

void Bubble(QPainter& p, double x, double y, double s)
{
    p.setPen(QPen(QColor(20, 110, 20), s / 10));
    p.setBrush(QColor(90, 200, 90));
    p.drawRoundedRect(QRectF(x, y, s, s * 0.75), s / 4, s / 4);
    QPolygonF tail{{x + s * 0.2, y + s * 0.7}, {x + s * 0.15, y + s}, {x + s * 0.45, y + s * 0.7}};
    p.drawPolygon(tail);
}

void NoEntry(QPainter& p, double x, double y, double s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(QRectF(x, y, s, s));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x + s * 0.2, y + s * 0.4, s * 0.6, s * 0.2));
}

void GreenSign(QPainter& p, double x, double y, double s)
{
    p.setPen(QPen(QColor(0, 100, 0), s / 10));
    p.setBrush(QColor(60, 200, 60));
    p.drawEllipse(QRectF(x, y, s, s));
}

void Arrow(QPainter& p, double s, bool down)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 80, 80));
    const QPolygonF tri = down ? QPolygonF{{s * 0.25, s * 0.35}, {s * 0.75, s * 0.35}, {s * 0.5, s * 0.7}}
                               : QPolygonF{{s * 0.35, s * 0.25}, {s * 0.7, s * 0.5}, {s * 0.35, s * 0.75}};
    p.drawPolygon(tri);
}

const QColor kBlue(40, 110, 220);
const QColor kGray(150, 150, 150);
const QColor kYellow(235, 190, 30);

Paint Sign(void (*sign)(QPainter&, double, double, double))
{
    return [sign](QPainter& p, double s) { sign(p, s * 0.55, s * 0.55, s * 0.45); };
}

Paint PersonWith(const QColor& colour, void (*sign)(QPainter&, double, double, double))
{
    return [colour, sign](QPainter& p, double s) {
        Person(p, 0, 0, s * 0.9, colour);
        if (sign)
            sign(p, s * 0.55, s * 0.55, s * 0.45);
    };
}

// Small pictures without a meaning of their own: a tile in a colour of
// their index, so that neighbours are told apart.
Paint Tile(int index)
{
    return [index](QPainter& p, double s) {
        const QColor colour = QColor::fromHsv((index * 47) % 360, 140, 210);
        p.setPen(QPen(colour.darker(160), 1));
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(1.5, 1.5, s - 3, s - 3), s / 5, s / 5);
        p.setPen(QPen(Qt::white, s / 10));
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
    };
}

// The 24-pixel microphone and speaker of the page control.
void Microphone(QPainter& p, double s)
{
    p.setPen(QPen(QColor(60, 60, 60), s / 12));
    p.setBrush(QColor(120, 120, 120));
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.05, s * 0.3, s * 0.55), s * 0.15, s * 0.15);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.95));
}

void Speaker(QPainter& p, double s)
{
    p.setPen(QPen(QColor(60, 60, 60), s / 12));
    p.setBrush(QColor(120, 120, 120));
    p.drawPolygon(QPolygonF{{s * 0.1, s * 0.35}, {s * 0.3, s * 0.35}, {s * 0.55, s * 0.1},
                            {s * 0.55, s * 0.9}, {s * 0.3, s * 0.65}, {s * 0.1, s * 0.65}});
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.45, s * 0.25, s * 0.35, s * 0.5), -60 * 16, 120 * 16);
}

void Envelope(QPainter& p, double s)
{
    p.setPen(QPen(QColor(120, 90, 20), s / 12));
    p.setBrush(QColor(250, 230, 150));
    p.drawRect(QRectF(s * 0.08, s * 0.22, s * 0.84, s * 0.56));
    p.drawPolyline(QPolygonF{{s * 0.08, s * 0.22}, {s * 0.5, s * 0.55}, {s * 0.92, s * 0.22}});
}

// A round presence light with an optional sign over it.
Paint Presence(const QColor& colour, void (*sign)(QPainter&, double, double, double) = nullptr)
{
    return [colour, sign](QPainter& p, double s) {
        p.setPen(QPen(colour.darker(150), s / 14));
        p.setBrush(colour);
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        if (sign)
            sign(p, s * 0.45, s * 0.45, s * 0.55);
    };
}

Paint Contacts(const QColor& colour)
{
    return [colour](QPainter& p, double s) {
        Person(p, s * 0.4, 0, s * 0.6, colour.lighter(130));
        Person(p, 0, s * 0.25, s * 0.75, colour);
    };
}

Paint Rooms(const QColor& colour)
{
    return [colour](QPainter& p, double s) {
        Person(p, 0, s * 0.05, s * 0.5, colour.lighter(130));
        Person(p, s * 0.5, s * 0.05, s * 0.5, colour.lighter(130));
        Person(p, s * 0.2, s * 0.35, s * 0.62, colour);
    };
}

Paint Recent(const QColor& colour)
{
    return [colour](QPainter& p, double s) {
        p.setPen(QPen(colour.darker(150), s / 12));
        p.setBrush(colour.lighter(170));
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.setPen(QPen(colour.darker(170), s / 10, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.22));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.72, s * 0.6));
    };
}

// A tab's background, stretched to the tab's size: light on the active tab.
Paint TabBack(bool active)
{
    return [active](QPainter& p, double s) {
        QLinearGradient fill(0, 0, 0, s);
        fill.setColorAt(0, active ? QColor(255, 255, 255) : QColor(220, 229, 242));
        fill.setColorAt(1, active ? QColor(236, 243, 252) : QColor(196, 211, 234));
        p.fillRect(QRectF(0, 0, s, s), fill);
        p.setPen(QPen(QColor(160, 178, 204), 1));
        p.drawLine(QPointF(s - 0.5, 0), QPointF(s - 0.5, s));
        if (!active)
            p.drawLine(QPointF(0, s - 0.5), QPointF(s, s - 0.5));
    };
}

// Three lines; under the cursor on a highlighted round.
Paint MenuButton(bool hot)
{
    return [hot](QPainter& p, double s) {
        if (hot) {
            p.setPen(QPen(QColor(40, 110, 220), s / 16));
            p.setBrush(QColor(205, 225, 250));
            p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s / 5, s / 5);
        }
        p.setPen(QPen(hot ? QColor(30, 80, 170) : QColor(70, 80, 95), s / 9, Qt::SolidLine, Qt::RoundCap));
        for (const double y : {0.3, 0.5, 0.7})
            p.drawLine(QPointF(s * 0.25, s * y), QPointF(s * 0.75, s * y));
    };
}

// The face of a picture button that a caption is laid over: a plain rounded
// face with nothing drawn across its middle, filling the whole picture (drawn
// at the button's size, so that stretching does not thicken its ends).
Paint ButtonFace(bool hot)
{
    return [hot](QPainter& p, double) {
        const double w = p.device()->width(), h = p.device()->height();
        QLinearGradient fill(0, 0, 0, h);
        fill.setColorAt(0, hot ? QColor(242, 248, 255) : QColor(226, 236, 250));
        fill.setColorAt(1, hot ? QColor(196, 220, 250) : QColor(178, 202, 236));
        p.setPen(QPen(hot ? QColor(40, 110, 220) : QColor(100, 132, 180), 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), h / 5, h / 5);
    };
}

// The frame laid under a contact's picture in the roster (stretched a few
// pixels beyond the picture): a white card with a soft border.
void PhotoFrame(QPainter& p, double s)
{
    p.setPen(QPen(QColor(176, 192, 212), s / 24));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(s / 48, s / 48, s - s / 24, s - s / 24), s / 8, s / 8);
}

} // namespace

std::vector<QImage> SmallIcons()
{
    std::vector<QImage> icons;
    for (int i = 0; i < 83; ++i) {
        const auto tool = std::find_if(std::begin(kToolPictures), std::end(kToolPictures),
                                       [i](const TToolPicture& picture) { return picture.index == i; });
        if (tool != std::end(kToolPictures)) {
            icons.push_back(Artwork(QStringLiteral("tools/") + QString::fromLatin1(tool->name)));
            continue;
        }
        Paint paint = Tile(i);
        switch (i) {
        case 15: paint = Envelope; break;
        case 53: paint = Presence(QColor(40, 180, 60)); break;
        case 54: paint = Presence(QColor(40, 180, 60), Bubble); break;
        case 55: paint = Presence(QColor(255, 190, 40), Clock); break;
        case 56: paint = Presence(QColor(220, 50, 50), Warning); break;
        case 57: paint = Presence(QColor(200, 120, 40), NoEntry); break;
        case 58: paint = Presence(kGray); break;
        case 78: paint = Presence(QColor(180, 180, 180), GreenSign); break;
        default: break;
        }
        icons.push_back(Draw(16, 16, paint));
    }
    return icons;
}

std::vector<QImage> MediumIcons()
{
    return {Draw(24, 24, Microphone), Draw(24, 24, Speaker),
            Draw(24, 24, Envelope)};
}

std::vector<QImage> VideoIcons()
{
    return {Draw(320, 240, [](QPainter& p, double) {
        p.fillRect(QRectF(0, 0, 320, 240), QColor(40, 40, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 110, 110));
        p.drawRoundedRect(QRectF(105, 90, 80, 60), 8, 8);
        p.drawPolygon(QPolygonF{{185, 110}, {215, 92}, {215, 148}, {185, 130}});
    })};
}

std::vector<QImage> RosterIcons()
{
    const std::vector<Paint> paints = {
        Sign(Bubble),                       // 0 free-for-chat overlay
        Sign(Clock),                        // 1 away overlay
        Sign(Warning),                      // 2 do-not-disturb overlay
        Sign(NoEntry),                      // 3 extended-away overlay
        [](QPainter& p, double s) { Arrow(p, s, true); },  // 4 open group
        [](QPainter& p, double s) { Arrow(p, s, false); }, // 5 closed group
        PersonWith(kBlue, nullptr),         // 6 online
        PersonWith(kBlue, Bubble),          // 7 free for chat
        PersonWith(kBlue, Clock),           // 8 away
        PersonWith(kBlue, Warning),         // 9 do not disturb
        PersonWith(kBlue, NoEntry),         // 10 extended away
        PersonWith(kGray, nullptr),         // 11 offline
        [](QPainter& p, double s) {         // 12 room
            Person(p, s * 0.35, 0, s * 0.65, kGray);
            Person(p, 0, s * 0.3, s * 0.7, kBlue);
        },
        [](QPainter& p, double s) {         // 13 room window
            Person(p, s * 0.35, 0, s * 0.65, kYellow);
            Person(p, 0, s * 0.3, s * 0.7, QColor(40, 170, 90));
        },
        PersonWith(kGray, GreenSign),       // 14 invisible
        [](QPainter& p, double s) { Person(p, s * 0.2, s * 0.2, s * 0.6, kBlue); },   // 15
        [](QPainter& p, double s) { Person(p, s * 0.2, s * 0.2, s * 0.6, kYellow); }, // 16
        [](QPainter& p, double s) { Person(p, s * 0.2, s * 0.2, s * 0.6, kGray); },   // 17
    };
    std::vector<QImage> icons;
    for (const Paint& paint : paints)
        icons.push_back(Draw(20, 20, paint));
    return icons;
}

std::vector<QImage> MainIcons()
{
    // The banner over the login's fields and the peer's desktop of the
    // remote-assistance page keep the sizes they are drawn in.
    static constexpr int kSizes[] = {24, 24, 24, 24, 32, 32, 24, 24, 64, 24, 24, 32, 48, 64, 20, 20, 100, 128};
    constexpr int kBanner = 15;
    constexpr int kDesktop = 12;
    // The login button's two faces, at the button's size.
    constexpr int kLoginHot = 13, kLogin = 14;
    constexpr int kLoginWidth = 100, kLoginHeight = 36;
    std::vector<QImage> icons;
    int index = 0;
    for (const int size : kSizes) {
        Paint paint = Tile(90 + index);
        switch (index) {
        // The message panel's tabs: contacts, rooms, recent contacts; each
        // in colour on the active tab and grey on the others.
        case 0: paint = Contacts(kBlue); break;
        case 1: paint = Contacts(kGray); break;
        case 2: paint = Rooms(QColor(40, 170, 90)); break;
        case 3: paint = Rooms(kGray); break;
        case 4: paint = TabBack(true); break;
        case 5: paint = TabBack(false); break;
        case 6: paint = Recent(QColor(230, 140, 20)); break;
        case 7: paint = Recent(kGray); break;
        // The main menu button, under the cursor and at rest.
        case 9: paint = MenuButton(true); break;
        case 10: paint = MenuButton(false); break;
        case 11: paint = PhotoFrame; break;
        // The login button's face, under the cursor and at rest.
        case 13: paint = ButtonFace(true); break;
        case 14: paint = ButtonFace(false); break;
        default: break;
        }
        if (index == kBanner)
            icons.push_back(Artwork(QStringLiteral("banner")));
        else if (index == kDesktop)
            icons.push_back(Artwork(QStringLiteral("desktop")));
        else if (index == kLoginHot || index == kLogin)
            icons.push_back(Draw(kLoginWidth, kLoginHeight, paint));
        else
            icons.push_back(Draw(size, size, paint));
        ++index;
    }
    return icons;
}

QImage WaitPicture()
{
    return Draw(102, 102, [](QPainter& p, double s) {
        for (int i = 0; i < 12; ++i) {
            p.save();
            p.translate(s / 2, s / 2);
            p.rotate(i * 30.0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 110, 220, 40 + i * 18));
            p.drawRoundedRect(QRectF(-4, -s * 0.45, 8, s * 0.2), 4, 4);
            p.restore();
        }
    });
}

QIcon ApplicationIcon()
{
    EnsureArtwork();
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/artwork/kelvo-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace vx::host
