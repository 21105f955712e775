// Writes the program's Windows icon: the application's own mark at 16, 24, 32, 48, 64 and
// 256 pixels, each stored as PNG inside one .ico file.
//   make_icon <source image> <output .ico>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

// The .ico format is little-endian whatever the machine, so each value is converted before its
// bytes are appended.
void put16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon <source image> <output .ico>\n");
        // 2 stands for wrong usage, 1 for a file that cannot be read or written.
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "make_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    // 32 bits with alpha, matching the 32 bits per pixel that the directory entries state.
    const QImage square = source.convertToFormat(QImage::Format_ARGB32);
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> images;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        square.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(&buffer, "PNG");
        images.push_back(png);
    }
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // icon
    put16(out, static_cast<quint16>(images.size()));
    // The first image starts right behind the 6-byte header and the 16-byte entries: with six
    // sizes at 6 + 16 * 6 = 102. Each entry then moves the offset on by its image's length.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        // Width and height have one byte each, so 256 does not fit as a number.
        out.append(static_cast<char>(size >= 256 ? 0 : size)); // 0 means 256
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0'); // no palette
        out.append('\0');
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, static_cast<quint32>(images[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    // The images must follow in the order of their entries, or the offsets would point into the
    // wrong ones.
    for (const auto& png : images)
        out.append(png);
    QFile file(QString::fromLocal8Bit(argv[2]));
    // A write shorter than the buffer counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
