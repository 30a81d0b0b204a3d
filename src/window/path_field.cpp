#include "path_field.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

QLineEdit* add_path_field(QWidget* owner, QHBoxLayout* row, const char* name, const QString& placeholder,
                          const QString& tip, const QString& filter, bool folder)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(tip);
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName(QLatin1String(name) + QStringLiteral("_browse_btn"));
    QObject::connect(browse, &QPushButton::clicked, owner, [owner, edit, filter, folder, placeholder] {
        const QString path = folder ? QFileDialog::getExistingDirectory(owner, placeholder, edit->text())
                                    : QFileDialog::getOpenFileName(owner, placeholder, edit->text(), filter);
        if (!path.isEmpty())
            edit->setText(path);
    });
    row->addWidget(edit);
    row->addWidget(browse);
    return edit;
}
