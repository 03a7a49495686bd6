/*
 * Turns errno values and caught exceptions into sentences fit to show the user.
 */
#include "base/error.h"

#include <cstring>
#include <new>

namespace tavero {

std::string systemErrorSentence(int errorNumber)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    std::string sentence = text ? text : "Unknown error";
    // A period is added only when one is missing, so "No such file or directory" ends with one and
    // an empty text stays empty.
    if (!sentence.empty() && sentence.back() != '.')
        sentence += '.';
    return sentence;
}

std::string userFacingDescription(const std::exception& error)
{
    if (auto* userFacing = dynamic_cast<const UserFacingError*>(&error))
        return userFacing->message();
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return "There is not enough memory to finish this operation.";
    return "An unexpected internal error occurred.";
}

std::string userFacingDescription(std::exception_ptr error)
{
    try {
        // A null pointer skips the rethrow and reaches the generic sentence, as does any thrown
        // value that is not a std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return userFacingDescription(caught);
    } catch (...) {
    }
    return "An unexpected internal error occurred.";
}

}
