import sigrokdecode as srd

'''
OUTPUT_PYTHON format:

One item for each instruction, from its start bit to its last bit (to CS
falling for READ and for an instruction cut short), and one for each poll:

[kind, address, data, refused]

kind:     'READ', 'WRITE', 'ERASE', 'EWEN', 'EWDS', 'ERAL', 'WRAL'; None for
          an instruction cut short before its opcode tells which; 'BUSY' or
          'READY' for a poll.
address:  the cell of READ, WRITE and ERASE (the address bits above the
          chip's cells left out), else None; also None when CS cut the
          instruction short before its address was in.
data:     READ: the list of whole cells read out, the first from address,
          the next ones from the cells after it (wrapping from the last to
          the first); WRITE and WRAL: the cell written; else None.
refused:  None when the chip carries the instruction out; else why it does
          not: 'cut short by CS after 9 of 26 bits', 'busy' (the start bit
          came while the chip showed busy), 'writes disabled' (after an
          EWDS and no EWEN since, or with none yet and writes=disabled),
          'maybe busy' (the start bit came with CS rising, in a cycle no
          poll has shown over: the chip may have been busy and ignored it;
          what follows is decoded as if it may have done either).

A READ that the end of the capture cuts off with CS still high is passed on
as far as it came.
'''

# The family as EEPIO_CHIP names it: data bits of a cell, bits of the
# address field (a don't-care one included), cells.
chips = {
    '93c46': (16, 6, 64),
    '93c46x8': (8, 7, 128),
    '93c56': (16, 8, 128),
    '93c56x8': (8, 9, 256),
    '93c66': (16, 8, 256),
    '93c66x8': (8, 9, 512),
    '93c76': (16, 10, 512),
    '93c76x8': (8, 11, 1024),
    '93c86': (16, 10, 1024),
    '93c86x8': (8, 11, 2048),
}

# Where a selection is: no start bit yet (the chip shows ready/busy), the
# opcode and address coming in, the data of WRITE or WRAL, the cells of a
# READ going out, or a whole instruction in (further clocks are ignored).
IDLE, HEAD, DATA, READ, DONE = range(5)

# The annotation classes.
A_START, A_OPCODE, A_ADDRESS, A_DATAIN, A_DUMMY, A_DATAOUT, A_INSTR, \
    A_REFUSED, A_BUSY, A_READY, A_CYCLE, A_CLOCKS, A_WARNING, A_DOUBT = range(14)


# The instruction of an opcode; of opcode 00 the first two bits of the
# address field say which.
def instruction(op, sub):
    if op != 0:
        return {2: 'READ', 1: 'WRITE', 3: 'ERASE'}[op]
    return {3: 'EWEN', 0: 'EWDS', 2: 'ERAL', 1: 'WRAL'}[sub]


ADDRESSED = ('READ', 'WRITE', 'ERASE')
WITHDATA = ('WRITE', 'WRAL')
PROGRAMMING = ('ERASE', 'WRITE', 'ERAL', 'WRAL')


class Cycle:
    '''A programming cycle the chip may be running: from CS falling after
    a whole ERASE, WRITE, ERAL or WRAL until a poll shows ready.'''

    def __init__(self, kind, since):
        self.kind = 'erase' if kind in ('ERASE', 'ERAL') else 'write'
        self.since = since
        self.busy = False  # DO seen low while the chip showed its status


class Decoder(srd.Decoder):
    api_version = 3
    id = 'eepio93'
    name = '93Cx6'
    longname = '93C46 to 93C86 Microwire EEPROM'
    desc = 'Instructions, data and ready/busy polls of a 93-series EEPROM.'
    license = 'mit'
    inputs = ['logic']
    outputs = ['eepio93']
    tags = ['IC', 'Memory']
    channels = (
        {'id': 'cs', 'name': 'CS', 'desc': 'Chip select, active high'},
        {'id': 'sk', 'name': 'SK', 'desc': 'Serial clock'},
        {'id': 'di', 'name': 'DI', 'desc': 'Data into the chip'},
        {'id': 'do', 'name': 'DO', 'desc': 'Data out of the chip'},
    )
    options = (
        {'id': 'chip', 'desc': 'Chip (as EEPIO_CHIP names it)',
            'default': '93c66', 'values': tuple(chips)},
        {'id': 'addrbits', 'desc': 'Address bits (0: the chip\'s)',
            'default': 0},
        {'id': 'wordsize', 'desc': 'Word size (0: the chip\'s)',
            'default': 0, 'values': (0, 8, 16)},
        # A chip powers up with writes disabled; a capture may begin later.
        {'id': 'writes', 'desc': 'Writes at the start',
            'default': 'unknown', 'values': ('unknown', 'disabled', 'enabled')},
    )
    annotations = (
        ('start', 'Start bit'),
        ('opcode', 'Opcode'),
        ('address', 'Address'),
        ('data-in', 'Data written'),
        ('dummy', 'Dummy 0'),
        ('data-out', 'Data read'),
        ('instruction', 'Instruction'),
        ('refused', 'Instruction not carried out'),
        ('busy', 'Busy'),
        ('ready', 'Ready'),
        ('cycle', 'Programming cycle'),
        ('clocks', 'Clocks with CS low'),
        ('warning', 'Warning'),
        ('doubt', 'Instruction possibly not carried out'),
    )
    annotation_rows = (
        ('din', 'DI', (A_START, A_OPCODE, A_ADDRESS, A_DATAIN)),
        ('dout', 'DO', (A_DUMMY, A_DATAOUT)),
        ('instructions', 'Instructions', (A_INSTR, A_REFUSED, A_DOUBT)),
        ('polls', 'Polls', (A_BUSY, A_READY)),
        ('cycles', 'Cycles', (A_CYCLE,)),
        ('warnings', 'Warnings', (A_CLOCKS, A_WARNING)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.cs = False
        self.sk = False
        self.do = True
        self.phase = IDLE
        self.cycle = None    # the Cycle the chip may be running
        self.lowrun = None   # [first, last, count] of clocks with CS low
        self.shown = 0       # sample CS rose: the chip shows its status
        self.highsince = None  # sample DO went high while shown, if it is
        self.poll = None     # [ss, DO at its falling edge or None]
        self.polled = False  # a poll clock since CS rose
        self.first = 0       # the capture's first sample
        self.dohigh = False  # DO read high somewhere

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_python = self.register(srd.OUTPUT_PYTHON)
        # libsigrokdecode checks an option's type, not its values.
        o = self.options
        if o['chip'] not in chips:
            raise ValueError('chip must be one of ' + ', '.join(chips))
        if o['addrbits'] != 0 and not 2 <= o['addrbits'] <= 16:
            raise ValueError('addrbits must be 2 to 16, or 0 for the chip\'s')
        if o['wordsize'] not in (0, 8, 16):
            raise ValueError('wordsize must be 8 or 16, or 0 for the chip\'s')
        writes = {'unknown': None, 'disabled': False, 'enabled': True}
        if o['writes'] not in writes:
            raise ValueError('writes must be one of ' + ', '.join(writes))
        self.org, self.addrbits, cells = chips[o['chip']]
        if o['addrbits']:
            self.addrbits = o['addrbits']
            cells = 1 << self.addrbits
        if o['wordsize']:
            self.org = o['wordsize']
        self.cellmask = cells - 1
        # Write enable: True, False, or None until an EWEN or EWDS.
        self.latch = writes[o['writes']]
        self.headbits = 2 + self.addrbits
        self.databits = self.headbits + self.org

    # ---- output ----

    def ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def hex(self, w):
        return '%0*x' % (self.org // 4, w)

    # ---- the edges ----

    def decode(self):
        try:
            self.follow()
        except (EOFError, SystemError):
            # The end of the data (libsigrokdecode 0.5 ends wait() with a
            # SystemError): the clocks with CS low so far are a run too, and
            # an instruction with CS still high is shown as far as it came.
            self.lowclocks()
            if self.cs and self.phase != IDLE:
                self.close(self.samplenum, False)
            if not self.dohigh:
                # sigrok-cli gives a capture without DO the decoder's DO
                # all the same, low throughout; a chip's released DO reads
                # high on its pull-up.
                self.ann(self.first, self.samplenum, A_WARNING,
                         ['DO never high: not captured, or held low', 'DO never high', 'W'])
            raise

    def follow(self):
        cs, sk, di, do = self.wait()
        self.first = self.samplenum
        self.sk, self.do = sk, do
        self.dohigh = bool(do)
        if cs:
            self.select(do)
        while True:
            if not self.cs:
                # Deselected, the chip ignores the clock and DO floats.
                cs, sk, di, do = self.wait([{0: 'r'}, {1: 'r'}])
                if cs:
                    self.select(do)
                    # CS high at the sample of the edge: the chip takes it.
                    if self.matched[1]:
                        self.rise(di)
                else:
                    self.lowclock()
            else:
                cs, sk, di, do = self.wait([{0: 'f'}, {1: 'e'}, {3: 'e'}])
                if not cs:
                    if sk and not self.sk:
                        self.lowclock()
                    self.deselect()
                else:
                    if sk != self.sk:
                        if sk:
                            self.rise(di)
                        else:
                            self.fall()
                    if do != self.do:
                        self.dochange(do)
            self.sk, self.do = sk, do
            self.dohigh = self.dohigh or bool(do)

    def lowclock(self):
        s = self.samplenum
        if self.lowrun:
            self.lowrun[1] = s
            self.lowrun[2] += 1
        else:
            self.lowrun = [s, s, 1]

    def lowclocks(self):
        if not self.lowrun:
            return
        ss, es, n = self.lowrun
        self.lowrun = None
        if n == 1:
            texts = ['Clock with CS low: ignored', 'CS low', 'C']
        else:
            texts = ['%d clocks with CS low: ignored' % n,
                     '%d clocks, CS low' % n, 'C']
        self.ann(ss, es, A_CLOCKS, texts)

    # CS rose: the chip shows ready or busy on DO until the start bit.
    def select(self, do):
        self.lowclocks()
        self.cs = True
        self.phase = IDLE
        self.shown = self.samplenum
        self.highsince = self.samplenum if do else None
        self.polled = False
        self.poll = None
        if self.cycle and not do:
            self.cycle.busy = True

    def dochange(self, do):
        if self.phase != IDLE:
            return
        if do:
            self.highsince = self.samplenum
        else:
            self.highsince = None
            if self.cycle:
                self.cycle.busy = True

    # A rising SK edge with CS high: the chip takes DI.
    def rise(self, di):
        s = self.samplenum
        if self.phase == IDLE:
            if self.poll:
                self.endpoll(s)
            if di:
                self.startbit(s)
            elif self.cycle:
                self.poll = [s, None]
                self.polled = True
            return
        self.edges.append(s)
        if self.phase in (HEAD, DATA):
            self.bits = self.bits << 1 | (1 if di else 0)
            self.nbits += 1
            if self.nbits == self.headbits:
                self.head()
            elif self.nbits == self.databits:
                self.phase = DONE

    # A falling SK edge with CS high: DO is steady, as it was just before.
    def fall(self):
        if self.phase == READ:
            if len(self.dout) < len(self.edges) - self.headbits:
                self.dout.append(self.do)
        elif self.poll and self.poll[1] is None:
            self.poll[1] = self.do
            if self.do:
                self.ready()

    def startbit(self, s):
        c = self.cycle
        # The chip drives its status onto DO a moment after CS rises: a
        # start bit clocked on the sample CS rises, in a cycle no poll has
        # shown over, may reach a busy chip, which ignores the whole
        # instruction, or a ready one.
        self.doubt = bool(c) and self.shown == s
        # DO low just before the start bit: the chip is still busy and
        # ignores the whole instruction.
        self.deaf = bool(c) and not self.doubt and not self.do
        if c and not self.deaf and not self.doubt:
            if c.busy:
                self.endcycle(self.highsince if self.highsince is not None else s)
            else:
                # CS stayed low from the instruction to the chip showing
                # ready: the cycle, if any ran, was over unseen.
                self.ann(c.since, self.shown, A_WARNING,
                         ['No cycle seen: CS low until the chip was ready', 'No cycle seen', 'W'])
            self.cycle = None
        self.phase = HEAD
        self.started = s
        self.edges = [s]
        self.nbits = 0
        self.bits = 0
        self.dout = []

    # The opcode and the address are in.
    def head(self):
        kind = self.which()
        if kind in WITHDATA:
            self.phase = DATA
            return
        self.phase = DONE
        if self.deaf:
            return
        if kind == 'READ':
            # The edge of the last address bit drives the dummy 0.
            self.phase = READ
        elif kind == 'EWEN':
            # In doubt the latch is on only if it already was.
            self.latch = True if not self.doubt or self.latch else None
        elif kind == 'EWDS':
            self.latch = False if not self.doubt or self.latch is False else None

    # ---- polls and cycles ----

    def ready(self):
        c = self.cycle
        self.cycle = None
        if c.busy:
            self.endcycle(self.highsince if self.highsince is not None else self.poll[0], c)
        else:
            self.ann(self.poll[0], self.samplenum, A_WARNING,
                     ['Ready at the first poll: no busy cycle seen',
                      'Ready at once', 'W'])

    def endcycle(self, es, c=None):
        c = c or self.cycle
        self.ann(c.since, es, A_CYCLE, ['busy (%s)' % c.kind, 'busy', 'B'])

    def endpoll(self, es):
        ss, v = self.poll
        if v is None:
            # Cut short by the start bit or CS before its falling edge.
            v = self.poll[1] = self.do
            if v and self.cycle:
                self.ready()
        self.poll = None
        if v:
            self.ann(ss, es, A_READY, ['Ready', 'R'])
        else:
            self.ann(ss, es, A_BUSY, ['Busy', 'B'])
        self.put(ss, es, self.out_python, ['READY' if v else 'BUSY', None, None, None])

    # ---- CS falls: the instruction is whole or cut short ----

    def deselect(self):
        s = self.samplenum
        self.cs = False
        if self.phase == IDLE:
            if self.poll:
                self.endpoll(s)
            elif self.cycle and not self.polled:
                # A poll without a clock: DO read with CS high.
                self.poll = [self.shown, None]
                self.endpoll(s)
            return
        self.close(s, True)

    # The instruction ends at s: CS falls (fell), or the capture ends with
    # CS still high. Only a READ is shown then: the chip has sent what it
    # sent, while whether anything else is carried out depends on CS.
    def close(self, s, fell):
        phase = self.phase
        self.phase = IDLE
        if phase == READ and len(self.dout) < len(self.edges) - self.headbits:
            self.dout.append(self.do)
        self.fields(s)
        kind, address, data = self.which(), self.address(), self.data()
        name = self.title()
        if not fell:
            self.ann(self.started, s, A_WARNING,
                     ['Capture ends with CS high in ' + name, 'Capture ends', 'W'])
            if phase != READ:
                return
        refused = None
        if phase in (HEAD, DATA):
            refused = 'busy' if self.deaf else 'cut short by CS after ' + self.cutshort()
            es = s
        elif phase == READ:
            words, rest = self.words()
            data = [w for _, _, w in words]
            name += ':' + ''.join(' ' + self.hex(w) for w in data)
            if rest:
                name += ' +%d bits' % rest
            if not words and not rest:
                name += ' no data'
            es = s
        else:
            es = self.end(self.nbits, s)
            if self.deaf:
                refused = 'busy'
            elif kind in PROGRAMMING:
                if self.latch is False:
                    # Ignored, busy or not; a cycle in doubt may run on.
                    refused = 'writes disabled'
                elif self.doubt:
                    # Busy, the chip runs on with the cycle already known;
                    # ready, it starts another: a cycle runs either way.
                    refused = 'maybe busy'
                else:
                    self.cycle = Cycle(kind, s)
            elif self.doubt:
                refused = 'maybe busy'
        if phase == READ and self.doubt:
            refused = 'maybe busy'
        if refused == 'maybe busy':
            self.ann(self.started, es, A_DOUBT,
                     [name + ' possibly ignored: start bit as CS rose, in a cycle',
                      name + ' possibly ignored', (kind or '') + '?'])
        elif refused:
            self.ann(self.started, es, A_REFUSED,
                     [name + ' ignored: ' + refused, name + ' ignored', kind or '?'])
        else:
            self.ann(self.started, es, A_INSTR, [name, kind])
        self.put(self.started, es, self.out_python, [kind, address, data, refused])

    # The end of bit i after the start bit: the next rising edge, or CS
    # falling at s.
    def end(self, i, s):
        return self.edges[i + 1] if i + 1 < len(self.edges) else s

    # The instruction, once its bits tell: the opcode, and for opcode 00 the
    # two bits after it.
    def which(self):
        if self.nbits < 2:
            return None
        op = (self.bits >> (self.nbits - 2)) & 3
        if op == 0 and self.nbits < 4:
            return None
        sub = (self.bits >> (self.nbits - 4)) & 3 if op == 0 else 0
        return instruction(op, sub)

    def address(self):
        if self.which() not in ADDRESSED or self.nbits < self.headbits:
            return None
        return (self.bits >> (self.nbits - self.headbits)) & self.cellmask

    def data(self):
        if self.which() not in WITHDATA or self.nbits < self.databits:
            return None
        return self.bits & ((1 << self.org) - 1)

    # The instruction as far as its bits have come in: 'READ 5',
    # 'WRITE 44: 1234', 'WRITE' or 'instruction'.
    def title(self):
        kind = self.which()
        if kind is None:
            return 'instruction'
        n = kind
        if self.address() is not None:
            n += ' %d' % self.address()
        if self.data() is not None:
            n += ': ' + self.hex(self.data())
        return n

    def cutshort(self):
        n = self.nbits
        kind = self.which()
        if kind is None:
            return '%d bit' % n if n == 1 else '%d bits' % n
        whole = self.databits if kind in WITHDATA else self.headbits
        return '%d of %d bits' % (n, whole)

    # The cells a READ sent: [(first bit, last bit, word)], and the bits of
    # one more. Bit k after the dummy 0 is clocked out by edge
    # headbits + 1 + k.
    def words(self):
        bits = self.dout[1:]
        out = []
        for i in range(len(bits) // self.org):
            w = 0
            for b in bits[i * self.org:(i + 1) * self.org]:
                w = w << 1 | (1 if b else 0)
            out.append((i * self.org, (i + 1) * self.org - 1, w))
        return out, len(bits) % self.org

    # The fields of the instruction on DI and of its answer on DO.
    def fields(self, s):
        e, n = self.edges, self.nbits
        self.ann(e[0], self.end(0, s), A_START, ['Start bit', 'Start', 'S'])
        if n >= 2:
            op = (self.bits >> (n - 2)) & 3
            last = 2
            if op == 0 and n >= 4:
                last = 4
            code = format((self.bits >> (n - last)) & ((1 << last) - 1), '0%db' % last)
            kind = self.which()
            texts = ['Opcode ' + code + (': ' + kind if kind else ''), code]
            self.ann(e[1], self.end(last, s), A_OPCODE, texts)
            first = last + 1
            if n >= first and first <= self.headbits:
                top = min(n, self.headbits)
                if kind in ADDRESSED:
                    if n >= self.headbits:
                        texts = ['Address %d' % self.address(), 'A %d' % self.address(),
                                 '%d' % self.address()]
                    else:
                        texts = ['Address: %d of %d bits' % (top - 2, self.addrbits), 'A']
                else:
                    texts = ['Don\'t care', 'X']
                self.ann(e[first], self.end(top, s), A_ADDRESS, texts)
        if self.which() in WITHDATA and n > self.headbits:
            got = n - self.headbits
            if got == self.org:
                texts = ['Data ' + self.hex(self.data()), self.hex(self.data())]
            else:
                texts = ['Data: %d of %d bits' % (got, self.org), 'D']
            self.ann(e[self.headbits + 1], self.end(n, s), A_DATAIN, texts)
        if not self.dout:
            return
        h = self.headbits
        dummy = self.dout[0]
        if dummy:
            self.ann(e[h], self.end(h, s), A_WARNING,
                     ['No dummy 0: DO high after the last address bit', 'No dummy 0', 'W'])
        else:
            self.ann(e[h], self.end(h, s), A_DUMMY, ['Dummy 0', '0'])
        words, rest = self.words()
        a = self.address()
        for first, last, w in words:
            cell = (a + first // self.org) & self.cellmask
            self.ann(e[h + 1 + first], self.end(h + 1 + last, s), A_DATAOUT,
                     ['Cell %d: %s' % (cell, self.hex(w)), '%d: %s' % (cell, self.hex(w)),
                      self.hex(w)])
        if rest:
            first = len(words) * self.org
            self.ann(e[h + 1 + first], s, A_DATAOUT, ['+%d bits' % rest, '+%d' % rest])
