// What other modules ask of the mail module: it alone writes the outbox and the mail log.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::mail {

// Queues a message to the patient's address in the outbox and notes it in the patient's mail
// log (`extra` keys join the log entry). 400 INVALID_FIELD when the address or subject holds a
// line break, which would let the text write headers of its own. The log entry.
Json queueToPatient(Tx& tx, Records& records, const Json& patient, const std::string& to,
                    const std::string& subject, const std::string& body, const Caller& by,
                    const Json& extra = Json::object());

// Whether this clinic's outgoing mail is set up (a server and a sender).
bool configured(ClinicContext& clinic);
// Queues a message that belongs to no patient (an account's welcome, an invitation). Such a
// message carries a password or a link, so its body is kept sealed under the clinic's key
// while it waits and dropped once it was sent. 400 INVALID_FIELD for a line break in the
// address or subject. The outbox id.
std::string queueMessage(ClinicContext& clinic, Tx& tx, const std::string& to,
                         const std::string& subject, const std::string& body);

} // namespace svc::mail
