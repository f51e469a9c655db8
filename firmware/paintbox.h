#pragma once

#include <QImage>
#include <QWidget>

namespace korvalin {

// A drawing surface that keeps what was drawn in an image, so a repaint shows it again.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    PaintBox(QWidget* parent, int width, int height);

    QImage& canvas() { return canvas_; }
    const QImage& canvas() const { return canvas_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage canvas_;
};

} // namespace korvalin
