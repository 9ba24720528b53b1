// agent-adapter-policy
