// benchmark-proof-engine
