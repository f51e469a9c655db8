#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace korvalin {

// A memo that reports every character key press to its handler before taking the key
// itself, unchanged. Text that arrives in other ways (pasting, dropping) reports nothing.
class KeyMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit KeyMemo(QWidget* parent)
        : QPlainTextEdit(parent)
    {
    }

    std::function<void(char32_t)> onKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void report(const QString& text);
};

} // namespace korvalin
