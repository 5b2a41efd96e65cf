#pragma once

#include "util/errors.h"

namespace bovira::finance {

// A finance write that was refused, with a message for the user.
class FinanceException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

} // namespace bovira::finance
