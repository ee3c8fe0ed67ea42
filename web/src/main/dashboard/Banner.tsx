import { useEffect, useState } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { getInfoBanner, type BannerInfo, type BannerStatus } from '../../cloud/cmsApi';
import { Alert } from '../../shared/Alert';
import { debug, error, trace } from '../../shared/log';

trace('[Banner] <Banner>');

const KINDS: readonly string[] = ['info', 'warning', 'success', 'error', 'neutral'];

// The page never navigates away from its own pages: a link of the notice opens in the user's
// browser, as every new-window link does.
const COMPONENTS: Components = {
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noopener noreferrer" />,
};

/** The maker's service notice, fetched once when the dashboard is shown, while it is active. */
export function Banner() {
  const [banner, setBanner] = useState<BannerInfo>();

  useEffect(() => {
    trace('[Banner] <Banner> useEffect [] L16');
    getInfoBanner().then(setBanner, (reason: unknown) => {
      error('[Banner] Could not get banner info from server');
      debug(`[Banner] <Banner> ${String(reason)}`);
    });
  }, []);

  const attributes = banner?.data?.attributes;
  // Shown only for the boolean true: a reply that says "false" or 1 is no active notice.
  if (attributes?.isActive !== true) return null;
  // A kind the box does not know would break its rendering: such a notice gets the neutral look.
  const known = typeof attributes.status === 'string' && KINDS.includes(attributes.status);
  const status = (known ? attributes.status : 'neutral') as BannerStatus;
  const title = typeof attributes.status === 'string' && attributes.status !== '' ? attributes.status : status;
  const content = typeof attributes.content === 'string' ? attributes.content : '';
  return (
    <Alert id="banner" status={status} title={title.toLocaleUpperCase()} mb="5">
      <Markdown components={COMPONENTS}>{content}</Markdown>
    </Alert>
  );
}
