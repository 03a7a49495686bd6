#pragma once

#include <exception>
#include <string>

namespace tavero {

// The root of every failure the program reports. message() is the whole sentence the user sees.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(std::string message) : m_message(std::move(message)) {}

    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A readable sentence for an errno value, such as "No such file or directory."
std::string systemErrorSentence(int errorNumber);

// The sentence to show for any caught exception: a UserFacingError's own message, otherwise a
// fixed sentence, so that a library's raw text never reaches the user.
std::string userFacingDescription(const std::exception& error);
std::string userFacingDescription(std::exception_ptr error);

}
