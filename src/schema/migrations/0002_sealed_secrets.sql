-- 0002_sealed_secrets: the SMTP relay's password and the webhook header values
-- are stored sealed under /quorix/config/secret.key. The sealed form is longer
-- than the clear text its column was sized for. Values stored in clear by an
-- earlier release stay readable and are sealed when next written.
ALTER TABLE smtp_settings MODIFY password TEXT NULL;
ALTER TABLE webhooks MODIFY header1_value TEXT NULL, MODIFY header2_value TEXT NULL;
