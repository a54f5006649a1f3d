// Recovery: the port driver's bus-reset callback, the recovery functions
// StartIo hands over (ABORT_COMMAND, RESET_BUS, RESET_DEVICE), the adapter
// reset with its class driver events, the timer, and the short messages
// they send.
//
// Every routine runs with the adapter serialised by the port driver (inside
// StartIo, the interrupt routine, HwResetBus or the timer) and takes the
// adapter extension first.
#pragma once

#include "jexi2o/bringup/extension.h"

// Timer periods, microseconds.
inline constexpr ULONG JEX_TIMER_INTERVAL = 30000000;        // 30 s
inline constexpr ULONG JEX_TIMER_RESET_INTERVAL = 1000000;   // 1 s while a deferred reset waits
inline constexpr ULONG JEX_TIMER_RESET_TICKS = 30;           // a deferred reset waits at most this long

// Context bit (ContextFlags) set by HwResetBus on every request in flight on
// the bus it resets, and on a bus reset of its own still unanswered. A
// request that still carries it at the next HwResetBus for that bus, or a
// bus reset still unanswered then, outlived a whole bus reset: its reply is
// lost, and only an adapter reset completes it.
inline constexpr ULONG CTX_RESET_SEEN = 0x200;

// Events of the class driver's callback.
inline constexpr ULONG JEX_CLASS_RESET_BEGINS = 0;
inline constexpr ULONG JEX_CLASS_RESET_DONE = 1;
inline constexpr ULONG JEX_CLASS_MAY_RESET = 2;  // answer 0: the reset may go ahead now

// --- Callbacks (reset_bus.cpp, timer.cpp) -------------------------------------

// HwResetBus. TRUE when an HBA bus reset was sent for PathId (after holding
// the processor for 2 s) or when the adapter was reset instead: for an
// adapter showing a blink code, and for one whose earlier bus reset did not
// bring its requests back (a request on the bus in flight since before it,
// or the bus reset still unanswered at the second call after it). FALSE
// when nothing could be done.
BOOLEAN NTAPI JexI2oResetBus(PVOID DeviceExtension, ULONG PathId);
// The timer callback: carries out a deferred adapter reset, resets an
// adapter that shows a blink code, and asks for its next call. Handed to
// RequestTimerCall as static_cast<PHW_TIMER>(JexI2oHwTimer), so that the
// compiler checks its calling convention, which the variadic call cannot.
VOID NTAPI JexI2oHwTimer(PVOID DeviceExtension);

// --- StartIo's recovery functions (recovery_requests.cpp) --------------------

// ABORT_COMMAND, RESET_BUS and RESET_DEVICE for a mapped device while no
// adapter reset is under way. TRUE when StartIo is to complete the request
// with the status set here; FALSE when a message was sent and its reply
// completes the request.
BOOLEAN JexI2oRecoveryRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN JexI2oStartAbort(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN JexI2oStartResetBus(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN JexI2oStartResetDevice(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);

// --- Adapter reset (adapter_reset.cpp) ------------------------------------------

// Resets the adapter now (forced, blinking, or nothing in flight and the
// class driver agrees) or defers the reset to the timer. 0 = reset done or
// deferred; otherwise the re-initialisation failed.
ULONG JexI2oResetAdapter(HBA_EXTENSION *Adapter, ULONG Force);
// Resets and re-initialises the IOP, rebuilds the device list, reads the
// NVRAM settings, and completes every request that was in flight with
// SRB_STATUS_BUS_RESET. 0 = the adapter runs again; 1 = re-initialisation
// failed (the requests are failed all the same).
ULONG JexI2oDoResetAdapter(HBA_EXTENSION *Adapter);

// --- Short messages (short_messages.cpp) --------------------------------------
// The sender has taken a frame for the context and set its PostRoutine.
// Polled 0: posted, result 0; otherwise the 3-second polled exchange's
// result.

// HBA bus reset to Ports[Bus].Tid. A bus of 8 or more names no port: 1,
// nothing sent.
ULONG JexI2oResetScsiBus(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Bus, ULONG Polled);
// SCSI device reset to the context's Device.
ULONG JexI2oResetDevice(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled);
// SCSI SCB abort of the request whose context is Aborted, sent to its
// device; the context takes over Aborted's Device. Always posted; 0.
ULONG JexI2oAbortMsg(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, REQUEST_CONTEXT *Aborted);
