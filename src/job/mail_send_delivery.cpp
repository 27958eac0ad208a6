// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery into the send folder: every message moved in, all or none.
#include "job/delivery.hpp"
#include "services/job_files.hpp"

namespace ulvex::job {

// Hands the whole list of messages to the workspace's journal in one call and reduces every
// outcome, returned or thrown, to one DeliveryProblem; the code after the try block turns that
// into either the delivered list or a refusal.
DeliveryResult MailSendDelivery::deliver(const Shipment& shipment) {
    using services::DeliveryProblem;
    // Stays no_folder when the place is found not to exist: the journal is then not called, and
    // the refusal tells the operator to create MAIL\SEND.
    DeliveryProblem problem = DeliveryProblem::no_folder;
    std::filesystem::path folder;
    try {
        const auto send = shipment.files.place(shipment.start_dos_path + "\\MAIL\\SEND");
        folder = send.linux_path;
        if (send.exists)
            problem = shipment.workspace.journal().deliver(send.linux_path, shipment.workspace.messages());
    } catch (const RunError& e) {
        // Told by its own cause: a folder on the way missing, or what else
        // the error says (a full disk is a full disk).
        switch (e.number()) {
            case ErrorNumber::disk_full:
                problem = DeliveryProblem::disk_full;
                break;
            case ErrorNumber::path_file_access_error:
            case ErrorNumber::permission_denied:
                problem = DeliveryProblem::refused;
                break;
            case ErrorNumber::path_not_found:
            case ErrorNumber::file_not_found:
                problem = DeliveryProblem::no_folder;
                break;
            // Errors without a cause of their own end here; kTold has no row for this value, so
            // the general texts below are used.
            default:
                problem = DeliveryProblem::other;
                break;
        }
    }
    DeliveryResult result;
    if (problem == DeliveryProblem::none) {
        const auto& messages = shipment.workspace.messages();
        const int n = static_cast<int>(messages.size());
        for (int k = 0; k < n; ++k) {
            const auto& name = messages[static_cast<std::size_t>(k)];
            // The first eight characters of the workspace name are kept, matching DDHHMMSS.txt;
            // the BID stays empty because this target gives none.
            result.delivered.push_back({folder / (name.substr(0, 8) + ".txt"), {}});
            // Counts from one: with three messages the calls are 1 of 3, 2 of 3, 3 of 3.
            shipment.progress.message_delivered(k + 1, n);
        }
        return result;
    }
    // What went wrong, and what the operator can do about it.
    struct Told {
        DeliveryProblem problem;
        const char* reason;
        const char* advice;
    };
    static constexpr Told kTold[] = {
        {DeliveryProblem::no_folder, "la directory MAIL\\SEND non esiste", "crea la directory MAIL\\SEND"},
        {DeliveryProblem::refused, "la directory MAIL\\SEND non e' scrivibile",
         "controlla i permessi di MAIL\\SEND"},
        {DeliveryProblem::disk_full, "il disco e' pieno", "libera spazio sul disco"},
        {DeliveryProblem::name_taken, "in MAIL\\SEND c'e' gia' un messaggio con lo stesso nome",
         "attendi un minuto"},
    };
    // These defaults stand when no row of kTold matches.
    Text reason = "errore di scrittura in MAIL\\SEND";
    Text advice = "controlla la directory MAIL\\SEND";
    for (const Told& t : kTold) {
        if (t.problem == problem) {
            reason = t.reason;
            advice = t.advice;
        }
    }
    // A reason must read as a clause and an advice as an order that "e ripeti il lavoro" can
    // follow: disk_full gives "libera spazio sul disco e ripeti il lavoro".
    result.refusal = Refusal{"I messaggi non sono stati consegnati: " + reason + " !",
                             "Nessun messaggio e' stato inviato: " + advice + " e ripeti il lavoro"};
    return result;
}

}  // namespace ulvex::job
