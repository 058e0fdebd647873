/* The serial protocol between eepio's arduino road and its firmware on an
 * ATmega328P (Uno, Nano, Pro Mini at 16 MHz): one header, read by the
 * firmware (C, avr-gcc) and by the road (C++), so that both agree on every
 * byte.
 *
 * The line runs at 1 000 000 baud, 8 data bits, no parity, one stop bit
 * (16 MHz / (8 x 2) with the UART's double speed: exact). The host speaks
 * first and the board answers every frame with exactly one frame; the host
 * sends the next only once it has the answer, as the board cannot take
 * bytes while it plays ticks.
 *
 * A frame, either way:
 *
 *     type  length (2 bytes, low first)  payload (length bytes)  check
 *
 * The check is CRC-8 (polynomial x^8 + x^2 + x + 1, 0x07, starting at 0,
 * no reflection) over type, length and payload, so that a byte lost or
 * changed on the wire makes a frame that does not check, never one that is
 * taken for samples.
 *
 * A hello's first three bytes ('H', 1, 0) are the same in every hello and
 * must stay so in every version. The DTR reset that comes before them
 * starts the board's bootloader (an Uno's at 115 200 baud, an old Nano's
 * at 57 600), which listens for a second or so: the hellos sent meanwhile
 * at 1 000 000 baud reach it as single garbage bytes, and which bytes it
 * reads follows from the bytes sent, the first ones of a hello above all.
 * With these fixed, what it reads is never a command, so the bootloader
 * gives up and starts the firmware; hellos whose first bytes changed
 * could make a byte it obeys (a byte of the nonce that follows them
 * differs from hello to hello, and is why the first ones must not).
 *
 * From the host:
 *   'H'  hello, one byte of payload that the answer gives back (so that
 *        the host tells its own hello's answer from one a killed command
 *        asked for): the board drives CS, SK and DI low, answers 'h' and
 *        takes runs from now on.
 *   'R'  run: the byte of the hello that began the session, then one
 *        segment a byte, 1 to EEPIO_MOSTSEGMENTS of them; the board plays
 *        them and answers 's'. A run of another session (a second host
 *        on the port, whose hello dropped the lines under this one's run)
 *        is refused.
 *   'L'  rest, no payload: CS, SK and DI low, no tick; answers 'l'.
 * From the board:
 *   'h'  hello: protocol version (first in every version, so that a host
 *        refuses another by it), tick length in cycles, the most segments
 *        a run frame may hold (2 bytes, low first), the byte of the hello
 *        it answers, then the board's name in ASCII.
 *   's'  the samples of a run, one bit each in the order of their ticks,
 *        the first in the top bit of the first byte, the last byte padded
 *        with zeros: as many bytes as the run's samples take.
 *   'l'  rested, no payload.
 *   'e'  error: the reason (one of EEPIO_E...) and the type of the frame
 *        it answers (0 when none could be read). Nothing of the frame was
 *        played; the board drives CS, SK and DI low, throws away what comes
 *        until the line has been silent for EEPIO_GAPMS, and takes no run
 *        until the next hello.
 *
 * A segment holds the lines for 1 to 15 ticks and may sample DO at its
 * first tick:
 *     bits 0-3  the ticks (0 is no segment: the board ends a run with it)
 *     bit 4     sample DO at the first tick (see below for when)
 *     bit 5     CS  (data-register bit 0)
 *     bit 6     SK  (data-register bit 1)
 *     bit 7     DI  (data-register bit 2)
 * A six-tick bit slot with its sample on the fifth tick is three segments
 * (three ticks clock low, one high, two high with the sample), one without
 * a sample two.
 *
 * Every tick lasts EEPIO_TICKCYCLES cycles, 2 us at 16 MHz, whatever the
 * segments hold: the lines are driven at its first cycle and DO read at its
 * second. The AVR reads its pins through a synchronizer, and a chip answers
 * an edge some hundred nanoseconds late, so that read sees DO as the tick
 * before left it, a whole tick after that tick's drive: the sample of a bit
 * slot, on the second tick of SK high, is taken a tick after the rising
 * edge, as every road takes it. The last tick of a run lasts until the
 * next run starts, as between any two runs on every road.
 *
 * The host gone: a frame cut short (no byte for EEPIO_GAPMS) is answered
 * with EEPIO_EINCOMPLETE; and when no frame starts for EEPIO_SILENTMS
 * while a line is high, the board drives CS, SK and DI low, so that a
 * killed or unplugged host leaves the chip deselected with its clock low.
 * If CS was high, it takes no run until the next hello: the chip was cut
 * off in the middle of what it was told. If CS was low, the session goes
 * on: a host held between two chip operations (stopped and continued)
 * carries on where it was, and a new host starts with a hello anyway.
 */
#ifndef EEPIO_FIRMWARE_PROTOCOL_H
#define EEPIO_FIRMWARE_PROTOCOL_H

#include <stdint.h>

#ifndef EEPIO_PROTOCOL /* another only in the test firmware of a newer protocol */
#define EEPIO_PROTOCOL 1
#endif
#define EEPIO_TICKCYCLES 32
#define EEPIO_MOSTSEGMENTS 1024
#define EEPIO_GAPMS 100
#define EEPIO_SILENTMS 1000

#define EEPIO_HELLO 'H'
#define EEPIO_RUN 'R'
#define EEPIO_REST 'L'
#define EEPIO_HELLOED 'h'
#define EEPIO_SAMPLES 's'
#define EEPIO_RESTED 'l'
#define EEPIO_ERROR 'e'

/* The reasons of an error answer. */
#define EEPIO_ECHECK 1      /* the check did not match: a byte changed or lost */
#define EEPIO_ETYPE 2       /* a type this firmware does not know */
#define EEPIO_ELENGTH 3     /* a payload longer than a frame of its type takes */
#define EEPIO_EINCOMPLETE 4 /* the frame stopped short: no byte for EEPIO_GAPMS */
#define EEPIO_ESESSION 5    /* a run before a hello, of another hello's, or after CS was dropped */
#define EEPIO_ESEGMENT 6    /* a run holding a segment of no ticks */

#define EEPIO_TICKS 0x0F
#define EEPIO_SAMPLE 0x10
#define EEPIO_CS 0x20
#define EEPIO_SK 0x40
#define EEPIO_DI 0x80

/* One byte more of a CRC-8 with polynomial 0x07. */
static inline uint8_t eepio_crc8(uint8_t crc, uint8_t byte) {
    unsigned c = crc ^ byte;
    for (int i = 0; i < 8; ++i) c = c & 0x80U ? (c << 1) ^ 0x07U : c << 1;
    return c & 0xFFU;
}

#endif
