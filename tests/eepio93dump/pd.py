import sigrokdecode as srd


class Decoder(srd.Decoder):
    api_version = 3
    id = 'eepio93dump'
    name = 'eepio93 items'
    longname = 'The items of the eepio93 decoder'
    desc = 'Each item eepio93 passes on to a stacked decoder, as text.'
    license = 'mit'
    inputs = ['eepio93']
    outputs = []
    tags = ['Debug/trace']
    annotations = (
        ('item', 'Item'),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        pass

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def decode(self, ss, es, data):
        self.put(ss, es, self.out_ann, [0, [repr(data)]])
