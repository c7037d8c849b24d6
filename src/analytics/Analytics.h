#pragma once

// A snapshot of the instrument's statistics, taken when the record is built:
// usage counters, temperatures and their extremes, supply voltages, dates,
// identity texts and the correction profile's state.

#include <QDateTime>
#include <QString>

#include <cstdint>

class Analytics
{
public:
    // The correction profile's part of the record. The profile lives in a
    // higher layer; start-up hands its reader in.
    struct ProfileState
    {
        uint8_t m_State;
        QDateTime m_ExpirationDate;
        QDateTime m_CreationDate;
    };
    typedef ProfileState (*ProfileSource)();
    static void SetProfileSource(ProfileSource source);
    // The calibration data's part: the times of the last white, black and
    // side-sensor calibrations, handed in the same way.
    struct CalDates
    {
        QDateTime m_WhiteCalDate;
        QDateTime m_BlackCalDate;
        QDateTime m_SideSensorCalDate;
    };
    typedef CalDates (*CalDatesSource)();
    static void SetCalDatesSource(CalDatesSource source);

    // Builds the record and fills it at once.
    Analytics();

    // Each source is read on its own: one that fails (a converter error, an
    // odometer that did not load, a missing manager) leaves its fields as
    // they were (counts 0, readings NaN, dates and texts empty).
    void Init();

    uint32_t m_NumMeasurements;
    uint32_t m_NumCalibrations;
    uint32_t m_Illum1OnTime;
    uint32_t m_Illum2OnTime;
    uint32_t m_Illum3OnTime;
    uint32_t m_MotorOnTime;
    double m_InstrCurrentTemp;
    double m_InstrMinTemp;
    double m_InstrMaxTemp;
    double m_Illum1CurrentTemp;
    double m_Illum1MinTemp;
    double m_Illum1MaxTemp;
    double m_Illum2CurrentTemp;
    double m_Illum2MinTemp;
    double m_Illum2MaxTemp;
    double m_Illum3CurrentTemp;
    double m_Illum3MinTemp;
    double m_Illum3MaxTemp;
    double m_Power24Voltage;
    double m_GlossSensorVoltage;
    double m_Power3Voltage;
    double m_Power6Voltage;
    double m_Power12Voltage;
    double m_UsbVbusVoltage;
    double m_CameraVoltage;
    QDateTime m_CertificationDate;
    QDateTime m_ServiceDate;
    QDateTime m_WhiteCalDate;
    QDateTime m_BlackCalDate;
    QDateTime m_SideSensorCalDate;
    QString m_Model;
    QString m_SerialNumber;
    QString m_OEMSerialNumber;
    QString m_FirmwareVersion;
    uint8_t m_TrimwellState;
    QDateTime m_TrimwellExpirationDate;
    QDateTime m_TrimwellCreationDate;
};
