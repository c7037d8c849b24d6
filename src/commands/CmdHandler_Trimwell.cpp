/*
 * Reads, changes and stores the one Trimwell profile held by its singleton. GET looks most words
 * up in a table of small functions and works out the answer before responding. Any SET other than
 * ENABLED or DISABLED first clears the loaded, active and enabled flags, then reads and applies
 * the new value. A client therefore makes its changes, sends STORE to check and save the profile,
 * and sends SET ENABLED to switch it on.
 */
#include "CmdHandler_Trimwell.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "base/StatusCodes.h"
#include "measure/Trimwell.h"

#include <algorithm>
#include <iterator>

namespace
{
const char* const DATE_FORMAT = "hh:mm:ss MM/dd/yy";

struct CorrectionWord
{
    const char* word;
    eCorrection kind;
};
// GET and SET both read these words through ReadCorrection, so a row added here is accepted by the
// two of them.
const CorrectionWord CORRECTION_WORDS[] = {
    {"WHITE", eCorrectionWhite},           {"DARK", eCorrectionDark},           {"LINEAR", eCorrectionLinear},
    {"WAVELENGTH", eCorrectionWavelength}, {"BANDWIDTH", eCorrectionBandwidth},
};

eCorrection ReadCorrection(SCP& packet)
{
    const QString word = packet.NextArgString().toUpper();
    for (const CorrectionWord& row : CORRECTION_WORDS)
        if (word == QLatin1String(row.word))
            return row.kind;
    throw STATUS_BAD_CMD_ARG;
}

QString TrueFalse(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString DateText(const QDateTime& date)
{
    return date.toString(QLatin1String(DATE_FORMAT));
}

// The GET words of one answer each, but CORRECTION.
struct GetWord
{
    const char* word;
    QString (*answer)(const Trimwell& profile);
};
// The lambdas capture nothing, which lets them convert to the plain function pointer in the row. A
// new word with a single text answer needs only a row here.
const GetWord GET_WORDS[] = {
    {"ENABLED", [](const Trimwell& p) { return TrueFalse(p.GetEnabled()); }},
    {"DISABLED", [](const Trimwell& p) { return TrueFalse(!p.GetEnabled()); }},
    {"VERSION", [](const Trimwell& p) { return p.GetVersion(); }},
    {"EXPIRATIONDATE", [](const Trimwell& p) { return DateText(p.GetExpirationDate()); }},
    {"WHENCREATED", [](const Trimwell& p) { return DateText(p.GetCreationDate()); }},
    {"STATE",
     [](const Trimwell& p)
     {
         // The three flags are independent and are given in a fixed order, for example "LOADED
         // DISABLED ACTIVE" for a profile that was changed and stored but not yet enabled.
         return QLatin1String(p.GetLoaded() ? "LOADED" : "EMPTY") +
                QLatin1String(p.GetEnabled() ? " ENABLED" : " DISABLED") +
                QLatin1String(p.GetActive() ? " ACTIVE" : " INACTIVE");
     }},
    {"EXPIRED?", [](const Trimwell& p) { return TrueFalse(!p.IsValid()); }},
    {"SIGNATURE",
     [](const Trimwell& p)
     {
         const QString signature = p.GetSignature();
         // A missing signature is reported as a status, so a client doesn't mistake an empty text
         // for one.
         if (signature.isEmpty())
             throw STATUS_OP_NONE_YET;
         return signature;
     }},
    {"GLOSS", [](const Trimwell& p) { return QString::number(p.GetGloss(), 'f', 6); }},
    {"TIMEOUT", [](const Trimwell& p) { return QString::number(p.GetTimeout()); }},
};
} // namespace

void RegisterTrimwellCommands()
{
    CommandTable::Add(144, {"TRIMWELL", "GET", CmdHandler_TrimwellGet, eAccessUser, false});
    CommandTable::Add(145, {"TRIMWELL", "SET", CmdHandler_TrimwellSet, eAccessUser, false});
    CommandTable::Add(146, {"TRIMWELL", "STORE", CmdHandler_TrimwellStore, eAccessUser, false});
}

SCP CmdHandler_TrimwellStore(SCP packet)
{
    packet.RefuseLeftovers();
    Trimwell* profile = Trimwell::Instance();
    // A profile that overflows on an ordinary curve is not put in use.
    if (!profile->CorrectsOrdinaryCurves())
        throw STATUS_BAD_CMD_ARG;
    // Both flags are set before the save. The enabled flag is left alone here, so a profile that
    // SET has just changed remains disabled until SET ENABLED.
    profile->SetLoaded(true);
    profile->SetActive(true);
    profile->Save();
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_TrimwellGet(SCP packet)
{
    Trimwell* profile = Trimwell::Instance();
    const QString word = packet.NextArgString().toUpper();
    // CORRECTION is kept out of the table because it reads a second word and answers with a list
    // of numbers instead of one text.
    if (word == QLatin1String("CORRECTION"))
    {
        const eCorrection kind = ReadCorrection(packet);
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDoubleVector(profile->GetCorrection(kind, eGeometryType), 6);
        return packet;
    }
    const auto row =
        std::find_if(std::begin(GET_WORDS), std::end(GET_WORDS),
                     [&word](const GetWord& known) { return word == QLatin1String(known.word); });
    if (row == std::end(GET_WORDS))
        throw STATUS_BAD_CMD_ARG;
    // The text is made before Respond because the row's function can throw, as SIGNATURE does when
    // there is none.
    const QString answer = row->answer(*profile);
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(answer);
    return packet;
}

SCP CmdHandler_TrimwellSet(SCP packet)
{
    Trimwell* profile = Trimwell::Instance();
    const QString word = packet.NextArgString().toUpper();
    // These two words only switch the flag and return early, so they don't undo an earlier STORE.
    if (word == QLatin1String("ENABLED") || word == QLatin1String("DISABLED"))
    {
        packet.RefuseLeftovers();
        profile->SetEnabled(word == QLatin1String("ENABLED"));
        packet.Respond(STATUS_OK, true);
        return packet;
    }
    // Any other change makes the profile one that has to be stored and enabled
    // again, also when the change is then refused.
    profile->SetLoaded(false);
    profile->SetActive(false);
    profile->SetEnabled(false);
    if (word == QLatin1String("VERSION"))
    {
        const QString version = packet.NextArgString().toUpper();
        packet.RefuseLeftovers();
        if (version.isEmpty())
            throw STATUS_BAD_CMD_ARG;
        profile->SetVersion(version);
    }
    else if (word == QLatin1String("WHENCREATED"))
    {
        // The order is month, day, year, hour, minute, second. The arguments 3 7 24 9 5 0 become
        // "03072024090500", which the format reads as 7 March 2024, 09:05:00.
        int32_t parts[6];
        for (int32_t& part : parts)
            part = packet.NextArgInt();
        packet.RefuseLeftovers();
        // The year is given in two digits.
        const QString text = QString::asprintf("%02d%02d20%02d%02d%02d%02d", parts[0], parts[1], parts[2],
                                               parts[3], parts[4], parts[5]);
        profile->SetCreationDate(text, QStringLiteral("MMddyyyyhhmmss"));
        // The expiration date follows from the creation date, so it is worked out again once the
        // new one is set.
        profile->CalculateAndSetExpirationDate();
    }
    else if (word == QLatin1String("TIMEOUT"))
    {
        // The SET row admits the user level, so this word asks for the factory level itself. A
        // refusal carries the same status as an unknown word.
        Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD_ARG);
        const int32_t days = packet.NextArgInt();
        packet.RefuseLeftovers();
        // A negative number would wrap in the cast below: -1 would turn into 4294967295 days.
        if (days < 0)
            throw STATUS_BAD_CMD_ARG;
        profile->SetTimeout(static_cast<uint32_t>(days));
    }
    else if (word == QLatin1String("GLOSS"))
    {
        const double gloss = packet.NextArgDouble();
        packet.RefuseLeftovers();
        profile->SetGloss(gloss);
    }
    else if (word == QLatin1String("CORRECTION"))
    {
        const eCorrection kind = ReadCorrection(packet);
        // The values are gathered first and handed over together. A bad number or one value too
        // many throws before the profile's correction is touched.
        DoubleVector values;
        for (int32_t band = 0; band < Trimwell::NUM_BANDS; ++band)
            values.append(packet.NextArgDouble());
        packet.RefuseLeftovers();
        profile->SetCorrection(kind, eGeometryType, values);
    }
    else
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    return packet;
}
