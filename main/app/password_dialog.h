#pragma once

#include "app/sheet_presenter.h"
#include "workspace/local_authentication.h"

#include <optional>

namespace tavero {

// The login-password prompt of local authentication: a modal alert with a hidden entry, read and
// emptied when it answers.
class PasswordDialog final : public TaveroPasswordPrompt {
public:
    explicit PasswordDialog(SheetPresenter& sheets);
    ~PasswordDialog() override;

    void showPasswordRequest(TaveroPasswordRequest request, TaveroPasswordAnswer answer) override;
    void withdrawPasswordRequest() override;

private:
    SheetPresenter& m_sheets;
    std::optional<SheetPresenter::DialogID> m_shown;
};

}
