#include "product_options_box.h"

#include "path_field.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

const QString PAGE_FILTER = QStringLiteral("Pages (*.txt *.rtf *.html *.htm)");
const QString IMAGE_FILTER = QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.gif)");

QLineEdit* plain_field(const char* name, const QString& placeholder, const QString& tip)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(tip);
    return edit;
}

} // namespace

ProductOptionsBox::ProductOptionsBox(QWidget* parent)
    : QGroupBox(QStringLiteral("Distribution package (product archive)"), parent)
{
    setObjectName(QStringLiteral("product_box"));
    setCheckable(true);
    setChecked(false);
    setToolTip(QStringLiteral("Wrap the package into a product archive: what device management (MDM) installs, "
                              "with the Installer's title, pages, backgrounds and requirements. Signed with the "
                              "signing identity above in place of the component package."));
    auto* outer = new QVBoxLayout(this);
    fields = new QWidget;
    fields->setObjectName(QStringLiteral("product_fields"));
    fields->setVisible(false);
    outer->addWidget(fields);
    connect(this, &QGroupBox::toggled, fields, &QWidget::setVisible);

    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    int row = 0;
    const auto add_row = [&](const QString& label, QLineEdit* edit) {
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(edit, row, 1, 1, 2);
        ++row;
    };
    const auto add_file_row = [&](const QString& label, const char* name, const QString& placeholder,
                                  const QString& tip, const QString& filter) {
        grid->addWidget(new QLabel(label), row, 0);
        auto* line = new QHBoxLayout;
        QLineEdit* edit = add_path_field(this, line, name, placeholder, tip, filter);
        grid->addLayout(line, row, 1, 1, 2);
        ++row;
        return edit;
    };

    title_edit = plain_field("product_title_edit", QStringLiteral("Shown as the Installer window's title (optional)"),
                             QStringLiteral("The title of the Installer's window; the package's name when empty."));
    add_row(QStringLiteral("Title:"), title_edit);
    const QString page_tip = QStringLiteral("A .txt, .rtf or .html file shown as this page of the Installer "
                                            "(optional).");
    welcome_edit = add_file_row(QStringLiteral("Welcome:"), "welcome_edit",
                                QStringLiteral("Welcome page file (.txt, .rtf, .html)"), page_tip, PAGE_FILTER);
    readme_edit = add_file_row(QStringLiteral("Read Me:"), "readme_edit",
                               QStringLiteral("Read-me page file (.txt, .rtf, .html)"), page_tip, PAGE_FILTER);
    license_edit = add_file_row(QStringLiteral("License:"), "license_edit",
                                QStringLiteral("License page file (.txt, .rtf, .html): the user must agree"), page_tip,
                                PAGE_FILTER);
    conclusion_edit = add_file_row(QStringLiteral("Conclusion:"), "conclusion_edit",
                                   QStringLiteral("Conclusion page file (.txt, .rtf, .html)"), page_tip, PAGE_FILTER);
    const QString image_tip = QStringLiteral("An image drawn at the bottom left of the Installer's window (optional).");
    background_light_edit = add_file_row(QStringLiteral("Background:"), "background_light_edit",
                                         QStringLiteral("Background image for the light appearance (.png, .jpg)"),
                                         image_tip, IMAGE_FILTER);
    background_dark_edit = add_file_row(QStringLiteral("Dark Background:"), "background_dark_edit",
                                        QStringLiteral("Background image for the dark appearance (.png, .jpg)"),
                                        image_tip, IMAGE_FILTER);
    minimum_macos_edit = plain_field("minimum_macos_edit", QStringLiteral("Minimum macOS, such as 11.0 (optional)"),
                                     QStringLiteral("The Installer refuses older macOS versions."));
    add_row(QStringLiteral("Minimum macOS:"), minimum_macos_edit);
    architectures_edit
        = plain_field("architectures_edit", QStringLiteral("arm64, x86_64 (empty: those of the app's Mach-O slices)"),
                      QStringLiteral("The architectures the app runs on natively; naming arm64 keeps "
                                     "Apple silicon Macs from asking for Rosetta."));
    add_row(QStringLiteral("Architectures:"), architectures_edit);
    download_url_edit = plain_field(
        "download_url_edit", QStringLiteral("https://example.com/App.pkg: writes the MDM manifest (optional)"),
        QStringLiteral("Where the package will be served. Given, the build also writes "
                       "<package>.plist, the manifest InstallEnterpriseApplication reads."));
    add_row(QStringLiteral("Download URL:"), download_url_edit);
}

std::optional<ProductOptions> ProductOptionsBox::options() const
{
    if (!isChecked())
        return std::nullopt;
    ProductOptions options;
    options.title = title_edit->text();
    options.welcome = welcome_edit->text();
    options.readme = readme_edit->text();
    options.license = license_edit->text();
    options.conclusion = conclusion_edit->text();
    options.background_light = background_light_edit->text();
    options.background_dark = background_dark_edit->text();
    options.minimum_macos = minimum_macos_edit->text().trimmed();
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    options.architectures = architectures_edit->text().split(separators, Qt::SkipEmptyParts);
    options.download_url = download_url_edit->text().trimmed();
    return options;
}
