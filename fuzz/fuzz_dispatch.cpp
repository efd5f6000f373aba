// SPDX-License-Identifier: MIT
// A command text into the dispatcher, the way a page's POST delivers it: the body is the base64 of the
// input, so the dispatcher sees the input's bytes unchanged. Whatever the text, the answer (if any)
// must be well formed and carry the task id of this command and no other; the host holds one command
// in four until its page has vanished.
#include "commandrig.h"
#include "fuzzruntime.h"

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVariantMap>

#include <cstdint>

namespace {

// The task id an answer to this command has to carry, worked out along the same path as the answer.
QJsonValue expectedTaskId(const QJsonObject &command)
{
    QVariantMap carrier;
    carrier.insert(QStringLiteral("task_id"), command.toVariantMap().value(QStringLiteral("task_id")));
    return QJsonObject::fromVariantMap(carrier).value(QStringLiteral("task_id"));
}

void checkAnswer(const QByteArray &command, const QByteArray &text)
{
    if (kyFuzz::isPlainRefusal(text))
        kyFuzz::fail("a loopback POST was refused", text);
    const QJsonObject answer = QJsonDocument::fromJson(text).object();
    const QJsonDocument parsed = QJsonDocument::fromJson(command);
    const bool isCommand = parsed.isObject() && !parsed.object().isEmpty();
    if (!isCommand) {
        if (answer.contains(QStringLiteral("task_id")))
            kyFuzz::fail("an answer to no command carries a task id", text);
        return;
    }
    if (!answer.contains(QStringLiteral("task_id")) || answer.value(QStringLiteral("task_id")) != expectedTaskId(parsed.object()))
        kyFuzz::fail("answer carries another command's task id", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kyFuzz::CommandRig rig;
    const QByteArray command(reinterpret_cast<const char *>(data), int(size));
    const QByteArray body = command.toBase64();
    const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\n\r\n" + body;
    const bool hostHolds = qHashBits(data, size, 0) % 4 == 0;
    const QByteArray raw = rig.exchange(request, hostHolds);
    if (!raw.isEmpty())
        checkAnswer(command, kyFuzz::checkedAnswerText(raw, false));
    return 0;
}
