/*
 * Finds the instrument's model id by comparing its identity entry with a fixed table of names.
 */
#include "InstrumentModel.h"

#include "SerialNums.h"

const INST_MODEL_DEFINITIONS_T Models[4] = {{"ZEL510"}, {"ZEL520"}, {"BASE"}, {"QUILLBRAMBLE"}};

bool IsModelValid(const QString& name)
{
    for (const INST_MODEL_DEFINITIONS_T& model : Models)
        if (name == QLatin1String(model.Name))
            return true;
    return false;
}

int32_t GetModelId()
{
    const QByteArray entry =
        SerialNums::Instance()->GetString(QStringLiteral("MODEL"), SERIAL_NUM_ACCESS_INTERNAL);
    // The name ends at the first zero byte. Zero bytes kept in the text would make the comparison
    // fail for every row.
    const int nul = entry.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? entry : entry.left(nul));
    for (int32_t id = 0; id < NUM_INST_MODELS; ++id)
        if (text == QLatin1String(Models[id].Name))
            return id;
    return INST_MODEL_BASE_ID;
}
