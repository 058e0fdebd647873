/* eepio's firmware for an ATmega328P at 16 MHz (Arduino Uno, Nano, Pro
 * Mini): plays runs of ticks on a 93-series EEPROM wired to the SPI header's
 * pins, as the host's arduino road sends them (protocol.h).
 *
 *   D10 PB2  CS    output, low from the start
 *   D13 PB5  SK    output, low from the start
 *   D11 PB3  DI    output, low from the start
 *   D12 PB4  DO    input with the internal pull-up, as a parallel port's
 *                  status input has one: a released DO reads 1
 */

#include <avr/io.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "protocol.h"

#define CSPIN (1 << PB2)
#define SKPIN (1 << PB5)
#define DIPIN (1 << PB3)
#define DOPIN (1 << PB4)
#define REST DOPIN /* PORTB at rest: the three outputs low, DO's pull-up on */

void eepio_play(const uint8_t *segments, uint8_t *samples, uint8_t linespage);

/* Each segment byte's PORTB value, and the sample bits of a run: both on
 * pages of their own, as the player moves only the low byte of an address. */
static uint8_t lines[256] __attribute__((aligned(256)));
static uint8_t samples[256] __attribute__((aligned(256)));
/* A run's session byte, its segments and the end mark after them. */
static uint8_t frame[1 + EEPIO_MOSTSEGMENTS + 1];

static uint8_t session; /* a hello came, and the lines have not been dropped since */
static uint8_t sessionbyte; /* the byte of that hello, which every run carries */

static const char board[] = "atmega328p";

/* Timer 1 counts 64 us steps from the last byte. */
#define STEPS(ms) ((uint16_t)((ms) * 1000UL / 64))

static void put(uint8_t b) {
    while (!(UCSR0A & (1 << UDRE0))) {}
    UDR0 = b;
}

/* The next byte, or -1 when none has come for limit steps of the timer. */
static int16_t get(uint16_t limit) {
    TCNT1 = 0;
    while (!(UCSR0A & (1 << RXC0))) {
        if (TCNT1 >= limit) return -1;
    }
    return UDR0;
}

static void answer(uint8_t type, const uint8_t *payload, uint16_t n) {
    uint8_t crc = 0;
    const uint8_t head[3] = {type, (uint8_t)n, (uint8_t)(n >> 8)};
    for (uint8_t i = 0; i < 3; ++i) {
        put(head[i]);
        crc = eepio_crc8(crc, head[i]);
    }
    for (uint16_t i = 0; i < n; ++i) {
        put(payload[i]);
        crc = eepio_crc8(crc, payload[i]);
    }
    put(crc);
}

static void rest(void) { PORTB = REST; }

static void hello(uint8_t nonce) {
    uint8_t p[5 + sizeof board - 1];
    p[0] = EEPIO_PROTOCOL;
    p[1] = EEPIO_TICKCYCLES;
    p[2] = (uint8_t)EEPIO_MOSTSEGMENTS;
    p[3] = (uint8_t)(EEPIO_MOSTSEGMENTS >> 8);
    p[4] = nonce;
    for (uint8_t i = 0; i < sizeof board - 1; ++i) p[5 + i] = (uint8_t)board[i];
    answer(EEPIO_HELLOED, p, sizeof p);
}

/* A frame refused: the lines low, no run until a hello, and whatever else
 * comes thrown away until the line is silent. */
static void refuse(uint8_t reason, uint8_t type) {
    const uint8_t p[2] = {reason, type};
    rest();
    session = 0;
    answer(EEPIO_ERROR, p, 2);
    while (get(STEPS(EEPIO_GAPMS)) >= 0) {}
}

static void run(uint16_t n) {
    uint16_t bits = 0;
    for (uint16_t i = 1; i < n; ++i) {
        if (!(frame[i] & EEPIO_TICKS)) {
            refuse(EEPIO_ESEGMENT, EEPIO_RUN);
            return;
        }
        bits += (frame[i] & EEPIO_SAMPLE) != 0;
    }
    frame[n] = 0;
    GPIOR0 = 1; /* a run being played, for whoever watches the pins */
    eepio_play(frame + 1, samples, (uint8_t)((uint16_t)lines >> 8));
    GPIOR0 = 0;
    const uint16_t bytes = (bits + 7) / 8;
    /* The last byte's bits to its top. */
    if (bits % 8) samples[bytes - 1] = (uint8_t)(samples[bytes - 1] << (8 - bits % 8));
    answer(EEPIO_SAMPLES, samples, bytes);
}

/* Before anything else, even the C start-up's clearing of memory: the
 * watchdog off and the reset flags cleared. A bootloader that leaves it
 * running would otherwise reset the board in the middle of a run, and
 * while WDRF is set the watchdog cannot be turned off. */
__attribute__((naked, used, section(".init3"))) static void nowatchdog(void) {
    MCUSR = 0;
    wdt_disable();
}

int main(void) {
    PORTB = REST;
    DDRB = CSPIN | SKPIN | DIPIN;
    for (uint16_t b = 0; b < 256; ++b) {
        lines[b] = (uint8_t)(REST | (b & EEPIO_CS ? CSPIN : 0) | (b & EEPIO_SK ? SKPIN : 0) |
                             (b & EEPIO_DI ? DIPIN : 0));
    }
    UBRR0 = 1; /* 16 MHz / (8 x (1 + 1)) = 1 000 000 baud with U2X0 */
    UCSR0A = 1 << U2X0;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << RXEN0) | (1 << TXEN0);
    TCCR1A = 0;
    TCCR1B = (1 << CS12) | (1 << CS10); /* 16 MHz / 1024: 64 us a step */
    for (;;) {
        int16_t c = get(STEPS(EEPIO_SILENTMS));
        if (c < 0) {
            /* The host silent between frames: a line left high is dropped.
             * With CS high the chip was selected, and the run it was in
             * cannot go on; with CS low it heard nothing cut short (SK and
             * DI are not looked at while it is deselected), so the host
             * may go on where it stopped, as one held between two chip
             * operations does. */
            if ((PORTB & (CSPIN | SKPIN | DIPIN)) != 0) {
                if (PORTB & CSPIN) session = 0;
                rest();
            }
            continue;
        }
        const uint8_t type = (uint8_t)c;
        uint8_t crc = eepio_crc8(0, type);
        uint16_t n = 0;
        int16_t lo = get(STEPS(EEPIO_GAPMS)), hi = lo < 0 ? -1 : get(STEPS(EEPIO_GAPMS));
        if (hi < 0) {
            refuse(EEPIO_EINCOMPLETE, type);
            continue;
        }
        crc = eepio_crc8(eepio_crc8(crc, (uint8_t)lo), (uint8_t)hi);
        n = (uint16_t)lo | (uint16_t)hi << 8;
        if (n > (type == EEPIO_RUN ? 1 + EEPIO_MOSTSEGMENTS : type == EEPIO_HELLO ? 1 : 0)) {
            refuse(EEPIO_ELENGTH, type);
            continue;
        }
        uint16_t i = 0;
        for (; i <= n; ++i) {
            c = get(STEPS(EEPIO_GAPMS));
            if (c < 0) break;
            if (i < n) frame[i] = (uint8_t)c;
            crc = eepio_crc8(crc, (uint8_t)c);
        }
        if (i <= n) {
            refuse(EEPIO_EINCOMPLETE, type);
            continue;
        }
        if (crc != 0) { /* the check byte makes a whole frame's CRC 0 */
            refuse(EEPIO_ECHECK, type);
            continue;
        }
        if (type == EEPIO_HELLO) {
            rest();
            session = 1;
            sessionbyte = n ? frame[0] : 0;
            hello(sessionbyte);
        } else if (type == EEPIO_REST) {
            rest();
            answer(EEPIO_RESTED, 0, 0);
        } else if (type == EEPIO_RUN) {
            if (!session || n == 0 || frame[0] != sessionbyte) refuse(EEPIO_ESESSION, type);
            else if (n == 1) refuse(EEPIO_ESEGMENT, type);
            else run(n);
        } else {
            refuse(EEPIO_ETYPE, type);
        }
    }
}
