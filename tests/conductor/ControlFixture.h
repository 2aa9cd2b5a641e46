// A Conductor control with fresh tables, a manual clock and a temporary program folder, and the
// conductor-sim peers it talks to.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "SimPeer.h"
#include "TestSupport.h"
#include "conductor/ConductorControl.h"

namespace ConductorTest {

// Builds one control per test on tables of its own and catches what it reports: error lines go to
// errors, and requests to restart the poll timer are counted. No timer runs here, so ticks happen
// when a test calls them.
class ControlFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        services.EnsureRows(Services::ServiceTable::kInitialRows);
        control = std::make_unique<Conductor::ConductorControl>(settings, services, clock,
                                                                programDir.path());
        control->ErrorLog = [this](const QByteArray& line) { errors.push_back(line); };
        control->RestartPollTimer = [this]() { ++pollRestarts; };
    }

    // A stand-in of the input-list reader: the row the answer concerns becomes known.
    void ResolveRowsOnInputLists() {
        // An empty text gives the label "Idle", and another one "Primary". A GUID without a row is
        // passed over, as happens for requests whose row a test did not add.
        control->Hooks.ApplyInputList = [this](int unit, const QByteArray& text) {
            const int row = services.FindService(control->Unit(unit).CurrentServiceGuid);
            if (row < 0)
                return;
            services.EditRow(row).OnAirLabel = text.isEmpty() ? "Idle" : "Primary";
            services.EditRow(row).SwitchState = Services::StateHome;
        };
    }

    // Returns false when the unit is still busy after timeoutMs, so callers must check the result.
    bool WaitIdle(int unit, int timeoutMs = 5000) {
        return TestSupport::WaitUntil([&]() { return !control->IsBusy(unit); }, timeoutMs);
    }

    static Conductor::ConductorRequest Request(const QByteArray& address, int16_t delay,
                                               const QByteArray& path,
                                               const QByteArray& method = "GET",
                                               const QByteArray& body = {},
                                               int16_t purpose = Conductor::PlainRequest) {
        Conductor::ConductorRequest r;
        // -1 marks a slot as taken; this is the value tests look for when they go through the
        // queue.
        r.InUse = -1;
        r.Delay = delay;
        r.Purpose = purpose;
        // The GUID is derived from the delay: delay 1 gives "11" and delay 20 gives "120". Tests
        // that depend on the GUID set their own.
        r.ServiceGuid = "1" + QByteArray::number(delay);
        r.Url = "http://" + address + path;
        r.Method = method;
        r.Body = body;
        r.Headers = Conductor::BuildConductorHeaders(address);
        return r;
    }

    QTemporaryDir programDir;
    Settings::ServerSettings settings;
    Services::ServiceTable services;
    Base::ManualClock clock;
    // Declared after the settings, table and clock it is built with, so it is destroyed before
    // them.
    std::unique_ptr<Conductor::ConductorControl> control;
    std::vector<QByteArray> errors;
    int pollRestarts = 0;
};

}  // namespace ConductorTest
