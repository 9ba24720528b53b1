// release-update-policy
