// Draws the status window's twelve status pictures at build time:
//
//   zq_draw_status_icons OUTPUT_FOLDER
//
// Every picture is the same small photo printer with a round badge in its
// lower right corner. The badge's colour says how serious the state is at a
// glance (green ready, blue busy, grey offline, orange for something the
// user can put right, red for a fault) and its sign says what kind of state
// it is; a detail on the printer itself (a photo coming out, the lid raised,
// the paper roll or the ink ribbon) says what the state is about.
//
// Drawn in a 64-unit square and written at 128 pixels, so that the window
// shows them sharp at 64 points on screens of either density. No text is
// drawn, so no fonts (and no display) are needed.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTransform>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kPixels = 128;
constexpr double kUnits = 64.0;

// Tango palette: the desktop's own colours, so the pictures sit well in it.
const QColor kOutline(0x55, 0x57, 0x53);
const QColor kDark(0x2e, 0x34, 0x36);
const QColor kGreen(0x4e, 0x9a, 0x06);
const QColor kGreenLight(0x73, 0xd2, 0x16);
const QColor kBlue(0x20, 0x4a, 0x87);
const QColor kBlueLight(0x72, 0x9f, 0xcf);
const QColor kSky(0x34, 0x65, 0xa4);
const QColor kOrange(0xce, 0x5c, 0x00);
const QColor kOrangeLight(0xfc, 0xaf, 0x3e);
const QColor kRed(0xa4, 0x00, 0x00);
const QColor kRedLight(0xef, 0x29, 0x29);
const QColor kGrey(0x55, 0x57, 0x53);
const QColor kGreyLight(0xba, 0xbd, 0xb6);
const QColor kYellow(0xed, 0xd4, 0x00);
const QColor kMagenta(0xd0, 0x3a, 0xa0);
const QColor kCyan(0x2a, 0xb8, 0xd8);

enum class Badge { Check, Busy, Snow, Unplugged, Attention, Cross, Gear };

struct Look {
    QColor badgeDark;
    QColor badgeLight;
    Badge sign;
    QColor lamp;
    bool dimmed = false;  // the whole printer greyed: offline
};

QPen Pen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void DrawShadow(QPainter& p) {
    QRadialGradient shadow(QPointF(32, 56), 28);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.translate(32, 56);
    p.scale(1.0, 0.14);
    p.drawEllipse(QPointF(0, 0), 29, 29);
    p.restore();
}

// The lid: the printer's top part. Raised by `openAngle` degrees about its
// left end when the cover is open, showing the dark inside.
void DrawLid(QPainter& p, double openAngle) {
    if (openAngle != 0.0) {
        p.setPen(Pen(kOutline, 1.0));
        p.setBrush(kDark);
        p.drawRoundedRect(QRectF(10, 21, 44, 6), 2, 2);
    }
    p.save();
    p.translate(9, 25);
    p.rotate(-openAngle);
    p.translate(-9, -25);
    QLinearGradient fill(0, 17, 0, 27);
    fill.setColorAt(0, QColor(0xf6, 0xf6, 0xf4));
    fill.setColorAt(1, QColor(0xc4, 0xc7, 0xc1));
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(9, 17, 46, 9), 3.5, 3.5);
    // The grip line along the lid.
    p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.8));
    p.drawLine(QPointF(18, 21), QPointF(46, 21));
    p.restore();
}

void DrawBody(QPainter& p, const QColor& lamp, bool scrapBoxMissing) {
    QLinearGradient fill(0, 24, 0, 54);
    fill.setColorAt(0, QColor(0xfa, 0xfa, 0xf8));
    fill.setColorAt(0.55, QColor(0xe2, 0xe3, 0xdf));
    fill.setColorAt(1, QColor(0xb4, 0xb7, 0xb1));
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(5, 24, 54, 29), 5, 5);

    // Output slot, where the print comes out.
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawRoundedRect(QRectF(13, 33, 38, 3), 1.5, 1.5);
    p.setBrush(QColor(255, 255, 255, 160));
    p.drawRect(QRectF(13, 36, 38, 0.8));

    // Scrap box under the slot, or the empty bay where it belongs.
    if (scrapBoxMissing) {
        p.setBrush(QColor(0x3a, 0x3c, 0x38));
        p.drawRoundedRect(QRectF(15, 40, 22, 10), 1.5, 1.5);
        QPen dashed = Pen(kOrangeLight, 1.6);
        dashed.setDashPattern({1.8, 1.6});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(13, 43, 26, 13), 2, 2);
    } else {
        p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.8));
        p.setBrush(QColor(0xd3, 0xd7, 0xcf));
        p.drawRoundedRect(QRectF(15, 40, 22, 10), 1.5, 1.5);
        p.drawLine(QPointF(22, 43), QPointF(30, 43));
    }

    // Power lamp.
    p.setPen(Pen(kOutline, 0.6));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(10, 29.5), 1.9, 1.9);
}

// A photo: white border around a small landscape.
void DrawPhoto(QPainter& p, const QRectF& sheet) {
    p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.7));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    const QRectF picture = sheet.adjusted(2.2, 2.2, -2.2, -2.2);
    p.save();
    p.setClipRect(picture);
    QLinearGradient sky(0, picture.top(), 0, picture.bottom());
    sky.setColorAt(0, kSky);
    sky.setColorAt(1, kBlueLight);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(picture);
    p.setBrush(kYellow);
    p.drawEllipse(QPointF(picture.right() - 5, picture.top() + 4.5), 2.6, 2.6);
    QPainterPath hills;
    hills.moveTo(picture.left(), picture.bottom());
    hills.lineTo(picture.left(), picture.top() + picture.height() * 0.62);
    hills.quadTo(picture.center().x() - 4, picture.top() + picture.height() * 0.28, picture.center().x() + 2,
                 picture.top() + picture.height() * 0.6);
    hills.quadTo(picture.right() - 4, picture.top() + picture.height() * 0.45, picture.right(),
                 picture.top() + picture.height() * 0.58);
    hills.lineTo(picture.right(), picture.bottom());
    hills.closeSubpath();
    p.setBrush(kGreen);
    p.drawPath(hills);
    p.restore();
}

// The print coming out of the slot, hanging in front of the printer.
void DrawPrintComingOut(QPainter& p) { DrawPhoto(p, QRectF(13, 34.5, 27, 22)); }

// Paper stuck in the slot, crumpled: facets in alternating shades.
void DrawJammedPaper(QPainter& p) {
    const QPolygonF facets[] = {
        QPolygonF({{14, 35}, {40, 35}, {42, 40}, {15, 38}}),
        QPolygonF({{15, 38}, {42, 40}, {37, 43}, {16, 46}, {10, 42}}),
        QPolygonF({{16, 46}, {37, 43}, {43, 47}, {38, 52}, {30, 49}, {18, 50}, {11, 52}}),
        QPolygonF({{18, 50}, {30, 49}, {24, 56}}),
    };
    const QColor shades[] = {QColor(0xfd, 0xfd, 0xfb), QColor(0xe2, 0xe3, 0xdf)};
    int shade = 0;
    for (const QPolygonF& facet : facets) {
        p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.8));
        p.setBrush(shades[shade]);
        p.drawPolygon(facet);
        shade = 1 - shade;
    }
}

// The paper roll, seen end on, resting on the printer's back. `amount`: 1
// full, 0 empty (the bare core, with the outline where the paper was).
void DrawPaperRoll(QPainter& p, double amount, bool skewedSheet) {
    const QPointF centre(24, 11);
    const double core = 3.6;
    const double full = 10.5;
    if (skewedSheet) {
        // The paper leaving the roll crooked.
        p.save();
        p.translate(centre.x() + 3, centre.y() + 9);
        p.rotate(-22);
        p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.9));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(0, -3, 30, 10));
        p.restore();
    }
    if (amount <= 0.0) {
        QPen dashed = Pen(QColor(0x88, 0x8a, 0x85), 1.0);
        dashed.setDashPattern({1.5, 1.5});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, full, full);
    } else {
        const double radius = core + (full - core) * amount;
        QRadialGradient paper(centre, radius);
        paper.setColorAt(0, Qt::white);
        paper.setColorAt(1, QColor(0xe4, 0xe5, 0xe1));
        p.setPen(Pen(kOutline, 1.0));
        p.setBrush(paper);
        p.drawEllipse(centre, radius, radius);
        p.setPen(Pen(QColor(0xc8, 0xca, 0xc5), 0.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, radius * 0.72, radius * 0.72);
    }
    p.setPen(Pen(kOutline, 1.0));
    p.setBrush(QColor(0xc1, 0x7d, 0x11));  // cardboard core
    p.drawEllipse(centre, core, core);
    p.setBrush(kDark);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 1.2, 1.2);
}

// The ink ribbon: two spools joined by the yellow, magenta and cyan film.
// `supplyEmpty`: the film is used up, the supply spool is a bare core.
// `torn`: the film is broken in the middle.
void DrawRibbon(QPainter& p, bool supplyEmpty, bool torn) {
    const QPointF supply(14, 13);
    const QPointF takeUp(50, 13);
    const QRectF film(14, 7.5, 36, 11);
    p.save();
    if (torn) {
        QPainterPath keep;
        keep.moveTo(film.topLeft());
        keep.lineTo(29, film.top());
        keep.lineTo(31, 10);
        keep.lineTo(28, 13);
        keep.lineTo(31, 16);
        keep.lineTo(29, film.bottom());
        keep.lineTo(35, film.bottom());
        keep.lineTo(33, 15);
        keep.lineTo(36, 12);
        keep.lineTo(33, 9.5);
        keep.lineTo(35, film.top());
        keep.lineTo(film.right(), film.top());
        keep.lineTo(film.bottomRight());
        keep.lineTo(film.bottomLeft());
        keep.closeSubpath();
        // Everything but the gap between the two torn edges.
        QPainterPath gap;
        gap.moveTo(29, film.top());
        gap.lineTo(31, 10);
        gap.lineTo(28, 13);
        gap.lineTo(31, 16);
        gap.lineTo(29, film.bottom());
        gap.lineTo(35, film.bottom());
        gap.lineTo(33, 15);
        gap.lineTo(36, 12);
        gap.lineTo(33, 9.5);
        gap.lineTo(35, film.top());
        gap.closeSubpath();
        QPainterPath all;
        all.addRect(film);
        p.setClipPath(all.subtracted(gap));
    }
    if (supplyEmpty) {
        p.setPen(Pen(QColor(0x88, 0x8a, 0x85), 0.8));
        p.setBrush(QColor(0xee, 0xee, 0xec));
        p.drawRect(film);
    } else {
        const double third = film.width() / 3.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kYellow);
        p.drawRect(QRectF(film.left(), film.top(), third, film.height()));
        p.setBrush(kMagenta);
        p.drawRect(QRectF(film.left() + third, film.top(), third, film.height()));
        p.setBrush(kCyan);
        p.drawRect(QRectF(film.left() + 2 * third, film.top(), third, film.height()));
        p.setPen(Pen(kOutline, 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawRect(film);
    }
    p.restore();
    if (torn) {
        p.setPen(Pen(kOutline, 0.8));
        p.drawPolyline(QPolygonF({{29, film.top()}, {31, 10}, {28, 13}, {31, 16}, {29, film.bottom()}}));
        p.drawPolyline(QPolygonF({{35, film.top()}, {33, 9.5}, {36, 12}, {33, 15}, {35, film.bottom()}}));
    }
    auto spool = [&](const QPointF& centre, double radius, const QColor& wound) {
        p.setPen(Pen(kOutline, 1.0));
        p.setBrush(wound);
        p.drawEllipse(centre, radius, radius);
        p.setBrush(QColor(0xee, 0xee, 0xec));
        p.drawEllipse(centre, 2.6, 2.6);
        p.setBrush(kDark);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, 1.0, 1.0);
    };
    spool(supply, supplyEmpty ? 3.6 : 7.0, supplyEmpty ? QColor(0x88, 0x8a, 0x85) : QColor(0x5c, 0x35, 0x66));
    spool(takeUp, supplyEmpty ? 8.0 : 5.0, QColor(0x5c, 0x35, 0x66));
}

// ---- badges

QPainterPath CheckMark() {
    QPainterPath path;
    path.moveTo(-5.5, 0.2);
    path.lineTo(-1.8, 4.0);
    path.lineTo(5.5, -4.0);
    return path;
}

void DrawSnowflake(QPainter& p) {
    p.setPen(Pen(Qt::white, 1.6));
    for (int arm = 0; arm < 6; ++arm) {
        p.save();
        p.rotate(arm * 60.0);
        p.drawLine(QPointF(0, 0), QPointF(0, -7));
        p.drawLine(QPointF(0, -4.2), QPointF(-2.4, -6.4));
        p.drawLine(QPointF(0, -4.2), QPointF(2.4, -6.4));
        p.restore();
    }
}

void DrawUnplugged(QPainter& p) {
    // A plug, its cable, and a gap before the socket's two holes.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.save();
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-3.4, 0.5, 6.8, 5.0), 1.2, 1.2);  // plug body
    p.drawRect(QRectF(-2.6, -2.6, 1.5, 3.2));                  // pins
    p.drawRect(QRectF(1.1, -2.6, 1.5, 3.2));
    p.setPen(Pen(Qt::white, 1.8));
    p.drawLine(QPointF(0, 5.5), QPointF(0, 8.5));  // cable
    p.setPen(Pen(Qt::white, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-4.5, -11.5, 9, 9), 200 * 16, 140 * 16);  // socket
    p.restore();
}

void DrawAttention(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath bar;
    bar.moveTo(-1.9, -7.2);
    bar.lineTo(1.9, -7.2);
    bar.lineTo(1.2, 2.0);
    bar.lineTo(-1.2, 2.0);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(0, 5.3), 1.8, 1.8);
}

void DrawCross(QPainter& p) {
    p.setPen(Pen(Qt::white, 2.6));
    p.drawLine(QPointF(-4.3, -4.3), QPointF(4.3, 4.3));
    p.drawLine(QPointF(-4.3, 4.3), QPointF(4.3, -4.3));
}

void DrawGear(QPainter& p) {
    QPainterPath gear;
    gear.setFillRule(Qt::OddEvenFill);
    QPainterPath teeth;
    for (int tooth = 0; tooth < 8; ++tooth) {
        QPainterPath one;
        one.addRoundedRect(QRectF(-1.6, -7.6, 3.2, 4.0), 0.6, 0.6);
        teeth = teeth.united(QTransform().rotate(tooth * 45.0).map(one));
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(0, 0), 5.4, 5.4);
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), 2.2, 2.2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(teeth.united(ring).subtracted(hole));
}

void DrawBusy(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int dot = -1; dot <= 1; ++dot) p.drawEllipse(QPointF(dot * 4.6, 0), 1.9, 1.9);
}

void DrawBadge(QPainter& p, const Look& look) {
    const QPointF centre(51.5, 51.5);
    const double radius = 10.5;
    p.save();
    // A white ring keeps the badge apart from the printer behind it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawEllipse(centre + QPointF(0, 0.8), radius + 1.8, radius + 1.8);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, radius + 1.4, radius + 1.4);
    QLinearGradient fill(centre.x(), centre.y() - radius, centre.x(), centre.y() + radius);
    fill.setColorAt(0, look.badgeLight);
    fill.setColorAt(1, look.badgeDark);
    p.setBrush(fill);
    p.setPen(Pen(look.badgeDark.darker(115), 0.8));
    p.drawEllipse(centre, radius, radius);
    p.translate(centre);
    // The signs are drawn for a badge of radius 12.5.
    p.scale(radius / 12.5, radius / 12.5);
    switch (look.sign) {
        case Badge::Check:
            p.setPen(Pen(Qt::white, 2.8));
            p.setBrush(Qt::NoBrush);
            p.drawPath(CheckMark());
            break;
        case Badge::Busy: DrawBusy(p); break;
        case Badge::Snow: DrawSnowflake(p); break;
        case Badge::Unplugged: DrawUnplugged(p); break;
        case Badge::Attention: DrawAttention(p); break;
        case Badge::Cross: DrawCross(p); break;
        case Badge::Gear: DrawGear(p); break;
    }
    p.restore();
}

// ---- the pictures

struct Picture {
    const char* fileName;
    Look look;
    std::function<void(QPainter&)> behindPrinter;   // drawn before the printer
    std::function<void(QPainter&)> inFrontOfPrinter;  // drawn over it, under the badge
    double lidAngle = 0.0;
    bool scrapBoxMissing = false;
};

const Look kReady{kGreen, kGreenLight, Badge::Check, kGreenLight};
const Look kBusy{kBlue, kBlueLight, Badge::Busy, kGreenLight};
const Look kCooling{kBlue, kBlueLight, Badge::Snow, kBlueLight};
const Look kOffline{kGrey, kGreyLight, Badge::Unplugged, QColor(0x55, 0x57, 0x53), true};
const Look kUserCanFix{kOrange, kOrangeLight, Badge::Attention, kOrangeLight};
const Look kFault{kRed, kRedLight, Badge::Cross, kRedLight};
const Look kSystemFault{kRed, kRedLight, Badge::Gear, kRedLight};

QImage Draw(const Picture& picture) {
    QImage image(kPixels, kPixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kPixels / kUnits, kPixels / kUnits);

    DrawShadow(p);
    if (picture.behindPrinter) picture.behindPrinter(p);
    DrawLid(p, picture.lidAngle);
    DrawBody(p, picture.look.lamp, picture.scrapBoxMissing);
    if (picture.inFrontOfPrinter) picture.inFrontOfPrinter(p);
    if (picture.look.dimmed) {
        // Offline: the printer fades, the badge stays clear.
        p.save();
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(image.rect(), QColor(0xee, 0xee, 0xec, 150));
        p.restore();
    }
    DrawBadge(p, picture.look);
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const auto roll = [](double amount, bool skewed) {
        return [=](QPainter& p) { DrawPaperRoll(p, amount, skewed); };
    };
    const auto ribbon = [](bool empty, bool torn) { return [=](QPainter& p) { DrawRibbon(p, empty, torn); }; };

    const Picture pictures[] = {
        {"PrtStsIdle.png", kReady, nullptr, nullptr},
        {"PrtStsPrinting.png", kBusy, nullptr, DrawPrintComingOut},
        {"PrtStsCooling.png", kCooling, nullptr, nullptr},
        {"PrtStsOffline.png", kOffline, nullptr, nullptr},
        {"PrtStsCoverOpen.png", kUserCanFix, nullptr, nullptr, 18.0},
        {"PrtStsNoScrapBox.png", kUserCanFix, nullptr, nullptr, 0.0, true},
        {"PrtStsPaperEnd.png", kUserCanFix, roll(0.0, false), nullptr},
        {"PrtStsRibbonEnd.png", kUserCanFix, ribbon(true, false), nullptr},
        {"PrtStsPaperJam.png", kFault, nullptr, DrawJammedPaper},
        {"PrtStsPaperErr.png", kFault, roll(0.8, true), nullptr},
        {"PrtStsRibbonErr.png", kFault, ribbon(false, true), nullptr},
        {"PrtStsSystemErr01.png", kSystemFault, nullptr, nullptr},
    };
    for (const Picture& picture : pictures) {
        const QString path = folder + "/" + QString::fromLatin1(picture.fileName);
        if (!Draw(picture).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return 1;
        }
    }
    return 0;
}
