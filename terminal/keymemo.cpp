#include "terminal/keymemo.h"

#include <QKeyEvent>

namespace korvalin {

namespace {

// Editing commands come as key presses too, some with a control character as their text
// (Ctrl+V gives 0x16 on X11): they edit the memo and are not typed characters.
bool isEditingCommand(const QKeyEvent* e)
{
    for (auto key : {QKeySequence::Paste, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::SelectAll,
             QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Delete})
        if (e->matches(key))
            return true;
    return false;
}

} // namespace

void KeyMemo::keyPressEvent(QKeyEvent* event)
{
    if (onKeyPress && !isEditingCommand(event)) {
        // Enter is CR however the platform spells the key's text.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            onKeyPress(U'\r');
        else
            report(event->text());
    }
    QPlainTextEdit::keyPressEvent(event);
}

void KeyMemo::inputMethodEvent(QInputMethodEvent* event)
{
    // Composed characters (dead keys, an input method) are typed characters as well.
    if (onKeyPress)
        report(event->commitString());
    QPlainTextEdit::inputMethodEvent(event);
}

void KeyMemo::report(const QString& text)
{
    for (const char32_t c : text.toUcs4())
        onKeyPress(c);
}

} // namespace korvalin
