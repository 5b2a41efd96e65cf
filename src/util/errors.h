#pragma once

#include <QString>
#include <QByteArray>

#include <exception>

namespace bovira {

// Base of every failure that carries one message meant for the user.
class BoviraException : public std::exception
{
public:
    explicit BoviraException(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A call made when the object is not in a state that allows it.
class StateError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// A call made with an argument that cannot be used.
class ArgumentError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// An operation this machine cannot perform (no suitable hardware, say).
class UnsupportedError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// A wait that ran out before what it waited for happened.
class TimeoutError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// A text that does not have the form it must have.
class FormatError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// A value of another type than the one expected.
class TypeError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// What a failure tells the user: the message of our own failures, the plain
// text of any other.
QString errorText(const std::exception &error);

} // namespace bovira
