'''
Shows each item the eepio93 decoder passes on, as Python writes it, over the
samples it spans: what a decoder stacked on eepio93 receives.
'''

from .pd import Decoder
