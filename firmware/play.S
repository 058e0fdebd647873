; The tick player: the segments of a run, each tick exactly
; EEPIO_TICKCYCLES (32) cycles from one drive of PORTB to the next, whatever
; the segment, whether it samples or not, and whether it is the first, a
; middle or the last tick of its segment. Every conditional step is a skip
; over a one-cycle instruction (two cycles either way), and the two paths of
; the loop, a segment going on and a segment ending, are padded to the same
; length; the cycle counts are in the right-hand column, counted from the
; drive.
;
; void eepio_play(const uint8_t *segments, uint8_t *samples, uint8_t linespage)
;   segments  r25:r24, ended by a byte whose tick count is 0
;   samples   r23:r22, 256-aligned: the packed sample bits go here (at most
;             255 bytes; only its low address byte moves)
;   linespage r20, the page of the 256-byte table giving each segment byte
;             its PORTB value
;
; Registers: r21 the PORTB value of this tick, r22 the segment byte while its
; first tick samples (0 after it), r23 the ticks left in the segment, r18 the
; sample bits being gathered, r19 how many there are, X the byte they go
; to, Y the lines table, Z the next segment.

#include <avr/io.h>

    .section .text
    .global eepio_play
    .type eepio_play, @function
eepio_play:
    push r28
    push r29
    movw r30, r24
    movw r26, r22
    mov r29, r20
    clr r18
    clr r19
    ld r20, Z+
    mov r23, r20
    andi r23, 0x0F
    breq done
    mov r28, r20
    ld r21, Y
    mov r22, r20
tick:
    out _SFR_IO_ADDR(PORTB), r21 ;  1  the lines of the tick
    in r24, _SFR_IO_ADDR(PINB)   ;  2  DO, on PB4
    bst r24, 4                   ;  3
    sbrc r22, 4                  ;  5  a sample: one bit more
    lsl r18
    sbrc r22, 4                  ;  7
    bld r18, 0
    st X, r18                    ;  9  the byte so far, in its place
    sbrc r22, 4                  ; 11
    inc r19
    sbrc r19, 3                  ; 13  eight bits: the next byte
    inc r26
    sbrc r19, 3                  ; 15
    clr r18
    sbrc r19, 3                  ; 17
    clr r19
    clr r22                      ; 18  only a segment's first tick samples
    dec r23                      ; 19
    brne hold                    ; 20  (21 taken)
    ld r20, Z+                   ; 22  the next segment
    mov r23, r20                 ; 23
    andi r23, 0x0F               ; 24
    breq done                    ; 25  the end of the run: this tick is done
    mov r28, r20                 ; 26
    ld r21, Y                    ; 28
    mov r22, r20                 ; 29
    nop                          ; 30
    rjmp tick                    ; 32
hold:
    ldi r24, 3                   ; 22
1:  dec r24                      ; 22 + 3 + 3 + 2 = 30
    brne 1b
    rjmp tick                    ; 32
done:
    pop r29
    pop r28
    ret
    .size eepio_play, .-eepio_play
