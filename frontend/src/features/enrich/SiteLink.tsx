// A record's website as a short link that opens outside the application. Only http and https addresses
// are opened; an address without a scheme is opened as https, so record data can never run as script.
import { shortUrl } from "./model";

export function siteHref(url: string): string {
  return /^https?:\/\//i.test(url) ? url : `https://${url}`;
}

export function SiteLink({ url, limit }: { url: string; limit: number }) {
  if (url === "") return null;
  return (
    <a
      className="enrich-site small"
      href={siteHref(url)}
      target="_blank"
      rel="noreferrer noopener"
      title={url}
    >
      {shortUrl(url, limit)}
    </a>
  );
}
