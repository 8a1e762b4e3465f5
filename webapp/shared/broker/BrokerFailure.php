<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/** Why a broker exchange gave no envelope; each has its own error page text. */
enum BrokerFailure: string
{
    case ConnectFailed = 'connect_failed';
    case TimedOut = 'timed_out';
    case EmptyReply = 'empty_reply';
    case MalformedReply = 'malformed_reply';
    case Refused = 'refused';
    case Unencodable = 'unencodable_request';

    public function httpStatus(): int
    {
        return match ($this) {
            self::Refused => 403,
            self::TimedOut => 504,
            self::Unencodable => 400,
            default => 502,
        };
    }
}
