/*
 * Answers modal dialogs from a timer, so that a test can call code that blocks until a dialog
 * closes. The test queues answers in the order the dialogs will come. On each tick poll() looks
 * for a new modal widget, records what it shows and uses up one answer. A dialog without an
 * answer, or one that does not fit its answer, is counted as unexpected and dismissed so that the
 * test does not hang.
 */
#include "modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

ModalAnswerer::ModalAnswerer()
{
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    // The timer keeps firing in the dialog's own event loop, which is what lets poll() run while
    // the caller is blocked in exec().
    timer.start(10);
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::press(QMessageBox::StandardButton button)
{
    answers.append({Answer::Kind::Press, button, {}, {}});
}

void ModalAnswerer::press_escape()
{
    answers.append({Answer::Kind::Escape, QMessageBox::NoButton, {}, {}});
}

void ModalAnswerer::choose_file(const QString& path)
{
    answers.append({Answer::Kind::ChooseFile, QMessageBox::NoButton, path, {}});
}

void ModalAnswerer::accept_file(const QString& path)
{
    answers.append({Answer::Kind::AcceptFile, QMessageBox::NoButton, path, {}});
}

void ModalAnswerer::cancel_file_dialog()
{
    answers.append({Answer::Kind::Cancel, QMessageBox::NoButton, {}, {}});
}

// The action runs when the dialog is already open and before the button is clicked, so a test can
// change things while the question stands.
void ModalAnswerer::press_after(QMessageBox::StandardButton button, std::function<void()> action)
{
    answers.append({Answer::Kind::Press, button, {}, std::move(action)});
}

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog can stay open over several ticks; comparing with last_handled keeps it from being
    // recorded and answered twice.
    if (modal == nullptr || modal == last_handled || !modal->isVisible())
        return;
    // Set before anything is answered, because an action or a click may run an event loop in which
    // poll() is entered again.
    last_handled = modal;

    Seen seen;
    seen.title = modal->windowTitle();
    seen.parent = modal->parent();
    seen.has_parent = modal->parentWidget() != nullptr;
    auto* box = qobject_cast<QMessageBox*>(modal);
    auto* file_dialog = qobject_cast<QFileDialog*>(modal);
    if (box != nullptr) {
        seen.kind = QStringLiteral("QMessageBox");
        seen.text = box->text();
        seen.detailed_text = box->detailedText();
        seen.text_format = box->textFormat();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        if (QAbstractButton* def = box->defaultButton())
            seen.default_button = box->standardButton(def);
    } else if (file_dialog != nullptr) {
        seen.kind = QStringLiteral("QFileDialog");
        seen.directory = file_dialog->directory().absolutePath();
        seen.name_filters = file_dialog->nameFilters();
        seen.accept_save = file_dialog->acceptMode() == QFileDialog::AcceptSave;
        const QStringList selected = file_dialog->selectedFiles();
        seen.selected_file = selected.isEmpty() ? QString() : selected.first();
    } else {
        seen.kind = QString::fromLatin1(modal->metaObject()->className());
    }
    // Recorded before the answer is applied, so unexpected dialogs appear in the list too and
    // their contents are read while they are still open.
    seen_dialogs.append(seen);

    if (answers.isEmpty()) {
        ++unexpected_dialogs;
        QTest::keyClick(modal, Qt::Key_Escape);
        return;
    }
    // Taken off the queue as a copy before its action runs, so a nested poll() finds the next
    // answer and not this one again.
    const Answer answer = answers.takeFirst();
    if (answer.action)
        answer.action();
    switch (answer.kind) {
    case Answer::Kind::Press:
        // button() is null when the box does not offer the wanted button; that counts as
        // unexpected, and Escape is sent to close the box.
        if (box != nullptr && box->button(answer.button) != nullptr)
            box->button(answer.button)->click();
        else {
            ++unexpected_dialogs;
            QTest::keyClick(modal, Qt::Key_Escape);
        }
        break;
    case Answer::Kind::Escape: QTest::keyClick(modal, Qt::Key_Escape); break;
    case Answer::Kind::ChooseFile:
        if (file_dialog != nullptr) {
            // Typed into the name field, an absolute path is returned as it stands, even when its
            // folder does not exist; done() skips the existence and overwrite questions.
            if (auto* name_edit = file_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name_edit->setText(answer.path);
            else
                file_dialog->selectFile(answer.path);
            // QFileDialog makes done() protected, while QDialog has it public. The call through
            // the base class compiles and still reaches the override, as it is virtual.
            static_cast<QDialog*>(file_dialog)->done(QDialog::Accepted);
        } else {
            ++unexpected_dialogs;
            QTest::keyClick(modal, Qt::Key_Escape);
        }
        break;
    case Answer::Kind::AcceptFile:
        if (file_dialog != nullptr) {
            // Queued, so that this poll returns first: accepting may open a box of its own
            // (a file that does not exist), which the next polls then see and answer.
            QPointer<QFileDialog> dialog = file_dialog;
            // The lambda runs after this function has returned, so it takes copies. The QPointer
            // turns null if the dialog is deleted in the meantime, and with this as the context
            // the call is dropped if the answerer is destroyed first.
            const QString path = answer.path;
            QMetaObject::invokeMethod(
                this,
                [this, dialog, path] {
                    if (dialog == nullptr)
                        return;
                    // what a click on the entry in the list, or typing it, puts in the name field
                    if (auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        name_edit->setText(path);
                    else
                        dialog->selectFile(path);
                    static_cast<QDialog*>(dialog.data())->accept(); // as the dialog's own button does
                    // The pointer is tested again because accept() may have run an event loop in
                    // which the dialog was deleted. Rejecting a dialog that stayed open frees the
                    // blocked caller.
                    if (dialog != nullptr && dialog->isVisible()) { // refused or walked into a folder
                        ++unexpected_dialogs;
                        dialog->reject();
                    }
                },
                Qt::QueuedConnection);
        } else {
            ++unexpected_dialogs;
            QTest::keyClick(modal, Qt::Key_Escape);
        }
        break;
    // Other dialogs get Escape here and are not counted as unexpected, unlike in the two cases
    // that choose a file.
    case Answer::Kind::Cancel:
        if (file_dialog != nullptr)
            file_dialog->reject();
        else
            QTest::keyClick(modal, Qt::Key_Escape);
        break;
    }
}
