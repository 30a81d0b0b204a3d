#pragma once

#include "product_options.h"

#include <QGroupBox>

#include <optional>

class QLineEdit;
class QWidget;

// The opt-in "Distribution package (product archive)" group of the form: unchecked it shows its
// title alone and the build makes a component package as before; checked it shows the product's
// fields, every one optional.
class ProductOptionsBox : public QGroupBox {
    Q_OBJECT

public:
    explicit ProductOptionsBox(QWidget* parent = nullptr);

    // The choices as the fields hold them now; nothing when the group is not checked.
    std::optional<ProductOptions> options() const;

private:
    QWidget* fields = nullptr;
    QLineEdit* title_edit = nullptr;
    QLineEdit* welcome_edit = nullptr;
    QLineEdit* readme_edit = nullptr;
    QLineEdit* license_edit = nullptr;
    QLineEdit* conclusion_edit = nullptr;
    QLineEdit* background_light_edit = nullptr;
    QLineEdit* background_dark_edit = nullptr;
    QLineEdit* minimum_macos_edit = nullptr;
    QLineEdit* architectures_edit = nullptr;
    QLineEdit* download_url_edit = nullptr;
};
