declare module 'aws4' {
  interface SignerRequest {
    host: string;
    method: string;
    path: string;
    headers: Record<string, string>;
    body?: string;
    service: string;
    region: string;
    doNotModifyHeaders?: boolean;
    extraHeadersToInclude?: Record<string, boolean>;
  }
  export class RequestSigner {
    constructor(request: SignerRequest, credentials: { accessKeyId: string; secretAccessKey: string; sessionToken?: string });
    datetime: string;
    prepareRequest(): void;
    signedHeaders(): string;
    signature(): string;
    canonicalString(): string;
  }
  const aws4: { RequestSigner: typeof RequestSigner };
  export default aws4;
}
