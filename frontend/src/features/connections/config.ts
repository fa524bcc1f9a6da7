// Settings of the page's build: the quick-login app and the addresses the connection screens name.
// Set them when building the page (VITE_QUORVEL_CONSUMER_KEY, VITE_QUORVEL_PACKAGE_INSTALL_URL); with no
// consumer key quick login is not offered.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

export const BUILT_IN_CONSUMER_KEY: string = env.VITE_QUORVEL_CONSUMER_KEY ?? "";
export const PACKAGE_INSTALL_URL: string = env.VITE_QUORVEL_PACKAGE_INSTALL_URL ?? "";

export const PRODUCTION_LOGIN_HOST = "https://login.salesforce.com";
export const SANDBOX_LOGIN_HOST = "https://test.salesforce.com";
export const CONNECTED_APP_HELP_URL =
  "https://help.salesforce.com/s/articleView?id=sf.connected_app_create.htm&type=5";
export const EXAMPLE_ORG_URL = "https://yourcompany.my.salesforce.com";
export const CONSUMER_KEY_PLACEHOLDER = "3MVG9...";

export const CALLBACK_URL = "http://localhost:7878/callback";
export const OAUTH_SCOPES = "api, refresh_token";

export function quickLoginAvailable(key: string = BUILT_IN_CONSUMER_KEY): boolean {
  return key.trim() !== "";
}
